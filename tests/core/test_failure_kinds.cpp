/*
 * Checks that failures carry a stable kind name, whether they travel as exceptions or as the
 * mailer's enum values. Both sides are compared with the same constants, so they cannot drift
 * apart unnoticed.
 */
#include "core/base/failure_kinds.h"

#include "core/base/json_text.h"
#include "core/nutrition/nutrition_mailer.h"

#include <gtest/gtest.h>

using namespace bm;

// The line is the kind, a colon and the message. An exception without a kind of its own, such as a
// plain runtime_error, counts as generic.
TEST(FailureKinds, EveryFailureNamesItsKindInItsLine)
{
    EXPECT_EQ(failure_line(KindedError(failure_kind::TIMEOUT, "slow")), "TimeoutError: slow");
    EXPECT_EQ(failure_kind_of(JsonParseError("bad")), failure_kind::JSON_DECODE);
    EXPECT_EQ(failure_kind_of(std::runtime_error("x")), failure_kind::GENERIC);
}

// A kind added to the enum needs its own row here, because the loop covers only what the table
// lists.
TEST(FailureKinds, TheMailerSpeaksTheSameNames)
{
    const std::pair<MailFailureKind, const char*> rows[] = {
        { MailFailureKind::ConnectionError, failure_kind::CONNECTION },
        { MailFailureKind::TimeoutError, failure_kind::TIMEOUT },
        { MailFailureKind::TlsError, failure_kind::TLS },
        { MailFailureKind::AuthError, failure_kind::AUTH },
        { MailFailureKind::RecipientsRefused, failure_kind::RECIPIENTS_REFUSED },
        { MailFailureKind::SmtpError, failure_kind::SMTP },
        { MailFailureKind::FileNotFound, failure_kind::FILE_NOT_FOUND },
        { MailFailureKind::InvalidInput, failure_kind::INVALID_INPUT },
    };
    for (const auto& [kind, name] : rows)
        EXPECT_EQ(mail_failure_kind_name(kind), QLatin1String(name));
}
