#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

struct evp_md_ctx_st;

// The POP server's password is stored only as a salted, slow hash:
// "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>" (PBKDF2 with
// HMAC-SHA256, a random 16-byte salt, a 32-byte key).
inline constexpr int kPasswordIterations = 600000;

QString MakePasswordHash(const QByteArray &password, int iterations = kPasswordIterations);

// The stored text is a hash this program can check.
bool IsPasswordHash(const QString &stored);

// The whole check of a password against a stored hash, at once: false for
// an unreadable hash. Slow by design; sessions run it on a worker thread.
bool CheckPassword(const QString &stored, const QByteArray &password);

// Equal contents, compared in a time that does not depend on where they differ.
bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b);

// Checks a password against a stored hash a slice of iterations at a time,
// as fast as CheckPassword, so that a check whose client has gone can be
// stopped part way.
class PasswordCheck {
public:
    PasswordCheck(const QString &stored, const QByteArray &password);
    ~PasswordCheck();
    PasswordCheck(const PasswordCheck &) = delete;
    PasswordCheck &operator=(const PasswordCheck &) = delete;

    // Runs up to `iterations` more; true once the check is complete.
    bool step(int iterations);
    bool done() const { return m_remaining == 0; }
    bool matches() const; // false until done

private:
    struct DigestFree {
        void operator()(evp_md_ctx_st *ctx) const;
    };
    using Digest = std::unique_ptr<evp_md_ctx_st, DigestFree>;
    bool hmac(const QByteArray &message); // into m_u
    // HMAC's inner and outer hashes with the padded key already in, copied
    // for each round: the key is hashed once, not once a round.
    Digest m_inner, m_outer, m_work;
    QByteArray m_expected;
    QByteArray m_u;
    QByteArray m_key;
    int m_remaining = 0;
    bool m_valid = false;
};
