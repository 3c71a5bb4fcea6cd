# Contacts imported from vCard and CSV files: the readers join the logic library (the contact
# panel's import command is in ui/).
target_sources(velmora_mail PRIVATE ContactImport.cpp ContactImport.h VCard.cpp VCard.h ContactCsv.cpp ContactCsv.h
  ImportText.cpp ImportText.h)
