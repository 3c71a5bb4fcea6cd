#pragma once
// Included into every file of the player built against the older system root.
//
// glibc 2.27 and 2.29 gave expf, exp2f and exp2 new symbol versions; the old versions, kept in
// every glibc since, compute with the same code and differ only in how they report range errors
// to programs of the SVID era. Everything else the player takes from the C library is at most
// glibc 2.17, so bound to the old versions the player starts on Debian 10, Ubuntu 18.04 and
// RHEL 7 and 8 too, not only from glibc 2.29 on.
#if defined(__x86_64__) && defined(__linux__)
__asm__(".symver expf,expf@GLIBC_2.2.5");
__asm__(".symver exp2f,exp2f@GLIBC_2.2.5");
__asm__(".symver exp2,exp2@GLIBC_2.2.5");
#endif
