/*
 * Makes the PKCE pair: the verifier is random text, and the challenge hashes that text itself, not
 * the random bytes behind it.
 */
#include "signin/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QVector>

namespace signin {

static constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray randomUrlSafeText(int bytes)
{
    // Rounded up because fillRange writes whole 32-bit words: 32 bytes take 8 words, 33 would take
    // 9, with the surplus left out below.
    QVector<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), bytes).toBase64(kBase64Url);
}

QByteArray pkceChallenge(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

Pkce makePkce()
{
    Pkce pkce;
    pkce.verifier = randomUrlSafeText(32);
    pkce.challenge = pkceChallenge(pkce.verifier);
    return pkce;
}

} // namespace signin
