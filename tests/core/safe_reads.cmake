# The capped whole-file reader as every subsystem uses it: pipes, devices and truncated files.
velmora_gtest(test_safe_reads SOURCES test_safe_reads.cpp
  LIBS velmora_core velmora_mail velmora_greeting velmora_card velmora_pictures)
