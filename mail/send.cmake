# Mail sending: the MIME builder, the SMTP client over libcurl, the worker and the mail-client
# hand-off join the logic library (step 7's page is in ui/).
find_package(CURL REQUIRED)
target_sources(velmora_mail PRIVATE MimeMessage.cpp MimeMessage.h SmtpClient.cpp SmtpClient.h SendMail.cpp SendMail.h
  MailClient.cpp MailClient.h)
target_link_libraries(velmora_mail PUBLIC CURL::libcurl)
