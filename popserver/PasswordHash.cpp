#include "popserver/PasswordHash.h"

#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <openssl/evp.h>
#include <optional>

namespace {
constexpr char kScheme[] = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32; // one SHA-256 block
constexpr int kMaxIterations = 100000000;

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

std::optional<Parsed> Parse(const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String(kScheme))
        return std::nullopt;
    bool ok = false;
    Parsed p;
    p.iterations = parts.at(1).toInt(&ok);
    if (!ok || p.iterations < 1 || p.iterations > kMaxIterations)
        return std::nullopt;
    const auto salt = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != kKeyBytes)
        return std::nullopt;
    p.salt = salt.decoded;
    p.key = key.decoded;
    return p;
}

QByteArray DeriveKey(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), kKeyBytes, reinterpret_cast<unsigned char *>(key.data()))
        != 1)
        return {};
    return key;
}
}

QString MakePasswordHash(const QByteArray &password, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
    QByteArray key = DeriveKey(password, salt, iterations);
    if (key.isEmpty()) // never expected; Qt's own is slower but the same
        key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations, kKeyBytes);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool IsPasswordHash(const QString &stored) { return Parse(stored).has_value(); }

bool CheckPassword(const QString &stored, const QByteArray &password)
{
    const std::optional<Parsed> parsed = Parse(stored);
    if (!parsed)
        return false;
    const QByteArray key = DeriveKey(password, parsed->salt, parsed->iterations);
    return !key.isEmpty() && ConstantTimeEquals(key, parsed->key);
}

bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

PasswordCheck::PasswordCheck(const QString &stored, const QByteArray &password)
{
    const std::optional<Parsed> parsed = Parse(stored);
    m_hmac = std::make_unique<QMessageAuthenticationCode>(QCryptographicHash::Sha256, password);
    // An unreadable hash still costs one round, and never matches.
    const QByteArray salt = parsed ? parsed->salt : QByteArray(kSaltBytes, '\0');
    m_valid = parsed.has_value();
    m_expected = parsed ? parsed->key : QByteArray();
    m_hmac->addData(salt);
    m_hmac->addData("\0\0\0\1", 4); // block index 1
    m_u = m_hmac->result();
    m_hmac->reset();
    m_key = m_u;
    m_remaining = parsed ? parsed->iterations - 1 : 0;
}

PasswordCheck::~PasswordCheck() = default;

bool PasswordCheck::step(int iterations)
{
    for (int i = 0; i < iterations && m_remaining > 0; ++i, --m_remaining) {
        m_hmac->addData(m_u);
        m_u = m_hmac->result();
        m_hmac->reset();
        char *key = m_key.data();
        const char *u = m_u.constData();
        for (int b = 0; b < kKeyBytes; ++b)
            key[b] = char(key[b] ^ u[b]);
    }
    return done();
}

bool PasswordCheck::matches() const { return done() && m_valid && ConstantTimeEquals(m_key, m_expected); }
