#!/usr/bin/python3
"""Python's smtplib sending the same prebuilt messages over one connection; prints seconds."""
import glob, smtplib, sys, time

port, folder = int(sys.argv[1]), sys.argv[2]
messages = [open(p, "rb").read() for p in sorted(glob.glob(folder + "/*.eml"))]
start = time.perf_counter()
s = smtplib.SMTP("127.0.0.1", port)
s.ehlo()
s.user, s.password = "sender", "secret"
s.auth("LOGIN", s.auth_login)  # the same exchange our run uses
for i, m in enumerate(messages):
    s.sendmail("me@velmora.test", ["friend%d@example.com" % i], m)
s.quit()
print("%.3f" % (time.perf_counter() - start))
