#pragma once
#include <QByteArray>
#include <QByteArrayView>

// Bytes that the socket wrapper sends piece by piece, made as they are asked
// for: a large text then never exists whole in the form it goes out in.
class ISendSource {
public:
    virtual ~ISendSource() = default;
    // The number of bytes of the whole, known before the first piece.
    virtual qsizetype size() const = 0;
    // The next `length` bytes in order; valid until the next call.
    virtual QByteArrayView next(qsizetype length) = 0;
};

// The bytes of one text, handed out as slices of it without copying.
class ByteArraySource : public ISendSource {
public:
    explicit ByteArraySource(QByteArrayView bytes) : m_bytes(bytes) {}
    qsizetype size() const override { return m_bytes.size(); }
    QByteArrayView next(qsizetype length) override
    {
        const QByteArrayView piece = m_bytes.sliced(m_position, length);
        m_position += length;
        return piece;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_position = 0;
};
