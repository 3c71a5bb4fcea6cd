# The placeholder tokens and the way their buttons insert them come from the mail library.
target_link_libraries(velmora_greeting PUBLIC velmora_mail velmora_mailui)
