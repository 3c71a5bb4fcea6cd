# The mail run against real loopback servers, the message builder and the mail-client hand-off.
add_library(velmora_smtp_test_servers STATIC SmtpTestServers.cpp SmtpTestServers.h)
target_include_directories(velmora_smtp_test_servers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_smtp_test_servers PUBLIC Qt6::Core)
velmora_gtest(test_send_mail SOURCES test_send_mail.cpp LIBS velmora_mail velmora_smtp_test_servers)
