// How a request to Intervals authenticates: an OAuth bearer token when there is a usable one, else HTTP Basic
// with the user "API_KEY" and the athlete's API key. Credentials may be plain or in the stored form of the
// secrets at rest; they are decrypted at every use.
#pragma once

#include "core/net/http_client.h"
#include "core/base/json_text.h"

#include <QString>

namespace bm {

// Bearer authentication for one outgoing request; holds the token trimmed.
class BearerAuth {
public:
    explicit BearerAuth(const QString& token);
    const QString& token() const noexcept { return m_token; }
    // With a non-empty token the request carries "Authorization: Bearer <token>"; else it stays unchanged.
    void apply(HttpRequest& request) const;

private:
    QString m_token;
};

// The OAuth access token of a settings-style map, decrypted: the first of `access_token`, `oauth_access_token`
// that is a non-blank text decides, even when it decrypts to "" (then the second is not consulted); "" when
// neither is one.
QString get_access_token(const Json& cfg);

// The authentication of one request from a map with `api_key` and `access_token` or `oauth_access_token`:
// Bearer with a non-empty token (the key is then unused); else Basic "API_KEY" with the decrypted, trimmed key,
// also when that is empty (the request is still sent and the service refuses it).
HttpAuth build_requests_auth(const Json& cfg);

} // namespace bm
