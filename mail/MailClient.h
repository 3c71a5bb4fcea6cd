#pragma once
// Hands a mail to the desktop's mail client, which shows it for the user to check and send.
// The mail is given as lines "name=value": "to", "subject", "body" and "attachment0",
// "attachment1", ... (numbered without gaps; the first missing or empty one ends the list).
// Names are found without regard to case; the first line with a name counts. The client is
// started through xdg-email with an argument vector, never through a shell.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace velmora {

// The value of the first line named name, or an empty text.
QString MailPairValue(const QStringList& pairs, const QString& name);
// xdg-email's arguments for the pairs. An addressee that xdg-email could take for an option or a
// mailto: address with further fields is left out, so a contact's address can attach nothing.
QStringList MailClientArguments(const QStringList& pairs);

// Result of a hand-off: 0 when the mail client took the message, 1 when no hand-off exists here
// (xdg-email missing or not startable), otherwise xdg-email's own error code.
constexpr uint32_t MailClientHandedOver = 0;
constexpr uint32_t MailClientUnavailable = 1;

// Waits until xdg-email has ended; for tools and tests. The window uses the asynchronous form.
uint32_t MailClientSend(quintptr windowHandle, const QStringList& pairs);
// Starts the hand-off and returns at once; done is called on context's thread with the result.
void MailClientSendAsync(quintptr windowHandle, const QStringList& pairs, QObject* context,
                         std::function<void(uint32_t)> done);

}  // namespace velmora
