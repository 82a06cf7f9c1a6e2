/*
 * Picks the authentication of one request from a settings-style map. A token that is still
 * non-empty after decryption wins and goes through BearerAuth; otherwise the API key is decrypted
 * for Basic.
 */
#include "core/intervals/intervals_auth.h"

#include "core/intervals/intervals_constants.h"
#include "core/settings/secret_crypto.h"

namespace bm {

namespace {

// The member as trimmed text when it is a text that is not blank.
std::optional<QString> non_blank_text(const Json& cfg, std::string_view key)
{
    const Json* value = find_member(cfg, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = qs(value->get_ref<const std::string&>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

BearerAuth::BearerAuth(const QString& token)
    : m_token(token.trimmed())
{
}

void BearerAuth::apply(HttpRequest& request) const
{
    if (!m_token.isEmpty())
        request.auth = HttpBearerAuth { m_token };
}

QString get_access_token(const Json& cfg)
{
    for (const char* key : { "access_token", "oauth_access_token" })
        if (const auto text = non_blank_text(cfg, key))
            return decrypt_secret(*text);
    return {};
}

HttpAuth build_requests_auth(const Json& cfg)
{
    const QString token = get_access_token(cfg);
    if (!token.isEmpty()) {
        // BearerAuth can only write into a request, so a throwaway one carries the value out.
        HttpRequest carrier;
        BearerAuth(token).apply(carrier);
        return carrier.auth;
    }
    const Json* key = find_member(cfg, "api_key");
    // Trimmed before decryption, so a key of blanks counts as absent and decrypt_secret is not
    // called for it.
    const QString stored = key ? qs(text_of(key)).trimmed() : QString();
    return HttpBasicAuth { QString::fromLatin1(INTERVALS_BASIC_USER),
        stored.isEmpty() ? QString() : decrypt_secret(stored) };
}

} // namespace bm
