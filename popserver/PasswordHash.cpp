/*
 * Makes and checks salted PBKDF2 password hashes kept as four fields joined by '$'. Stored text
 * enters only through Parse, which both ways of checking use. CheckPassword derives the whole key
 * in one call, while PasswordCheck computes the same key itself: its constructor runs the first
 * round, step the rest in slices, and matches compares the result once no rounds are left.
 */
#include "popserver/PasswordHash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <openssl/evp.h>
#include <optional>

namespace {
constexpr char kScheme[] = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32; // one SHA-256 block
// Parse refuses a larger count, which bounds how long one stored hash can keep a check busy.
constexpr int kMaxIterations = 100000000;

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

// Accepts only four fields with the exact scheme name, a count from 1 to kMaxIterations, strict
// base64, a salt that is not empty (its length is otherwise free) and a key of 32 bytes. A count
// that is not a number or overflows int leaves ok false and is refused like a count of 0.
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

// An empty result means that OpenSSL failed; a derived key always has kKeyBytes bytes.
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

// Each call draws a new salt, so the same password gives a different text every time: compare
// through CheckPassword or PasswordCheck, not text with text.
QString MakePasswordHash(const QByteArray &password, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // The range is counted in 32-bit words: 16 / 4 = 4 words fill the whole salt. A kSaltBytes
    // that is not a multiple of 4 would leave its last bytes uninitialized.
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
    // Collects the differing bits of all bytes instead of returning at the first difference: 0x41
    // against 0x43 leaves 0x02 set, and no later byte can clear it.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void PasswordCheck::DigestFree::operator()(evp_md_ctx_st *ctx) const { EVP_MD_CTX_free(ctx); }

PasswordCheck::PasswordCheck(const QString &stored, const QByteArray &password)
    : m_inner(EVP_MD_CTX_new()), m_outer(EVP_MD_CTX_new()), m_work(EVP_MD_CTX_new())
{
    const std::optional<Parsed> parsed = Parse(stored);
    // An unreadable hash still costs one round, and never matches.
    const QByteArray salt = parsed ? parsed->salt : QByteArray(kSaltBytes, '\0');
    m_expected = parsed ? parsed->key : QByteArray();
    const EVP_MD *sha256 = EVP_sha256();
    constexpr int kBlock = 64; // SHA-256's block: HMAC pads its key to this
    QByteArray key = password;
    // HMAC's rule for long keys: a 100-byte password becomes its 32-byte digest and then gets 32
    // bytes of padding. One of exactly 64 bytes is used as it is, with no padding.
    if (key.size() > kBlock)
        key = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    key.append(QByteArray(kBlock - key.size(), '\0'));
    QByteArray ipad(kBlock, Qt::Uninitialized), opad(kBlock, Qt::Uninitialized);
    for (int i = 0; i < kBlock; ++i) {
        ipad[i] = char(key[i] ^ 0x36);
        opad[i] = char(key[i] ^ 0x5c);
    }
    key.fill('\0');
    // The && chain stops at the first failure, so a context that could not be allocated is never
    // used; ok then keeps m_valid false.
    bool ok = m_inner && m_outer && m_work && EVP_DigestInit_ex(m_inner.get(), sha256, nullptr) == 1
              && EVP_DigestUpdate(m_inner.get(), ipad.constData(), kBlock) == 1
              && EVP_DigestInit_ex(m_outer.get(), sha256, nullptr) == 1
              && EVP_DigestUpdate(m_outer.get(), opad.constData(), kBlock) == 1;
    m_u = QByteArray(kKeyBytes, '\0');
    ok = ok && hmac(salt + QByteArray("\0\0\0\1", 4)); // block index 1
    m_key = QByteArray(m_u.constData(), kKeyBytes); // its own copy: m_u is overwritten each round
    m_valid = ok && parsed.has_value();
    // The HMAC above was round one, so a count of 600000 leaves 599999. A count of 1 leaves none,
    // and the check is done without any step.
    m_remaining = m_valid ? parsed->iterations - 1 : 0;
}

PasswordCheck::~PasswordCheck() = default;

// Hashes the message after the inner pad, then that digest after the outer pad. Both run in
// m_work, so m_inner and m_outer stay ready for the next round. The message may be m_u itself, as
// in step: it is fully read before the result is written over it.
bool PasswordCheck::hmac(const QByteArray &message)
{
    unsigned int length = 0;
    auto *u = reinterpret_cast<unsigned char *>(m_u.data());
    return EVP_MD_CTX_copy_ex(m_work.get(), m_inner.get()) == 1
           && EVP_DigestUpdate(m_work.get(), message.constData(), size_t(message.size())) == 1
           && EVP_DigestFinal_ex(m_work.get(), u, &length) == 1 && EVP_MD_CTX_copy_ex(m_work.get(), m_outer.get()) == 1
           && EVP_DigestUpdate(m_work.get(), u, kKeyBytes) == 1 && EVP_DigestFinal_ex(m_work.get(), u, &length) == 1;
}

// XORs each round's output into m_key, as PBKDF2 defines it. With 599999 rounds left and slices of
// 4096, 146 calls run in full and the 147th does the last 1983 and returns true.
bool PasswordCheck::step(int iterations)
{
    for (int i = 0; i < iterations && m_remaining > 0; ++i, --m_remaining) {
        // A failed digest ends the check: no rounds left makes done() true, so a caller that loops
        // on step stops, and m_valid keeps matches() false.
        if (!hmac(m_u)) {
            m_valid = false;
            m_remaining = 0;
            break;
        }
        char *key = m_key.data();
        const char *u = m_u.constData();
        for (int b = 0; b < kKeyBytes; ++b)
            key[b] = char(key[b] ^ u[b]);
    }
    return done();
}

bool PasswordCheck::matches() const { return done() && m_valid && ConstantTimeEquals(m_key, m_expected); }
