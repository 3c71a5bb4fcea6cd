# Mail sending: the MIME builder, the SMTP client over libcurl, the worker and the mail-client
# hand-off join the logic library; step 7's page joins the widget library.
find_package(CURL REQUIRED)
target_sources(velmora_mail PRIVATE MimeMessage.cpp MimeMessage.h SmtpClient.cpp SmtpClient.h SendMail.cpp SendMail.h
  MailClient.cpp MailClient.h)
target_link_libraries(velmora_mail PUBLIC CURL::libcurl)
target_sources(velmora_mailui PRIVATE MailSendStep.cpp MailSendStep.h)
# Step 7 attaches the cards as the build names them, and never a file outside their folder.
target_link_libraries(velmora_mailui PUBLIC velmora_cardbuild)
