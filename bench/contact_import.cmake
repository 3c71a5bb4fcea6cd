# Importing 100,000 contacts from vCard and CSV files (bench/README.md, "Contacts").
add_executable(velmora-bench-contact-import bench_contact_import.cpp)
target_link_libraries(velmora-bench-contact-import PRIVATE velmora_mailui)
