#pragma once
// TEncryption: enciphers or deciphers a short byte string with a text key of up to eight
// characters, block by block (no chaining), with raw and hexadecimal forms of both sides.
// The block cipher is DES whose key schedule takes bit 19 of the rotated key register where
// DES takes bit 10 (twelfth entry of permuted choice 2); stored passwords depend on that, so it
// must never be "fixed". It hides a password from casual sight only; it is no protection.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace velmora {

enum class TActionType { Encryption, Decryption };

class TEncryption {
public:
    // Longest values the setters take; longer ones are ignored and the old value stays.
    static constexpr int MaxInputLength = 127;
    static constexpr int MaxHexInputLength = 254;
    static constexpr int MaxKeyLength = 8;

    TEncryption();

    const QByteArray& Input() const { return input_; }
    void SetInput(const QByteArray& input);
    const QString& HexInput() const { return hexInput_; }
    // False when a pair of digits is not a hexadecimal number; nothing changes then.
    bool SetHexInput(const QString& hex);

    const QByteArray& Output() const { return output_; }
    void SetOutput(const QByteArray& output);
    const QString& HexOutput() const { return hexOutput_; }
    bool SetHexOutput(const QString& hex);

    const QByteArray& Key() const { return key_; }
    void SetKey(const QByteArray& key);

    TActionType Action = TActionType::Encryption;
    // The most result bytes kept, the last ones; 0 keeps all.
    uint16_t OutputLength = 8;

    // Runs the cipher over Input in the direction of Action into Output and HexOutput.
    void Execute();

    // Upper-case hexadecimal, two digits per byte.
    static QString ToHex(const QByteArray& bytes);
    // Pairs of digits from the left, either case; a single digit left over is ignored.
    static bool FromHex(const QString& hex, QByteArray* bytes);

    // One 8-byte block. standardDes selects the unaltered DES key schedule (for checking the
    // rest of the cipher against published DES results).
    static void CipherBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], TActionType action,
                            bool standardDes = false);

private:
    QByteArray input_;
    QString hexInput_;
    QByteArray output_;
    QString hexOutput_;
    QByteArray key_;
};

}  // namespace velmora
