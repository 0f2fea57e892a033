// The rules behind a refused request, without a camera: the camera's UTC
// time from its clock answer, POSIX time zones, when a request is sent
// again, the time each attempt may take, the HTTP challenges taken, and
// the failure lines.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onvif/camera_session.h"
#include "onvif/clock_offset.h"
#include "onvif/http_digest.h"
#include "onvif/onvif_context.h"
#include "onvif/onvif_failure.h"
#include "onvif/retry_rule.h"

namespace {

struct When {
    int year, month, day, hour, minute, second;
};

// A clock answer whose parts point into itself (so it is neither copied
// nor moved).
struct Answer {
    Answer(const Answer&) = delete;
    explicit Answer(const char* tz, const char* dst = "false")
    {
        this->tz.TZ = const_cast<char*>(tz);
        answer.DaylightSavings = const_cast<char*>(dst);
        answer.TimeZone = tz ? &this->tz : nullptr;
    }
    Answer& utc(When w) { return set(utc_time, utc_date, utc_dt, w, &answer.UTCDateTime); }
    Answer& local(When w) { return set(local_time, local_date, local_dt, w, &answer.LocalDateTime); }

    Answer& set(tt__Time& t, tt__Date& d, tt__DateTime& dt, When w, tt__DateTime** field)
    {
        t.Hour = w.hour;
        t.Minute = w.minute;
        t.Second = w.second;
        d.Year = w.year;
        d.Month = w.month;
        d.Day = w.day;
        dt.Time = &t;
        dt.Date = &d;
        *field = &dt;
        return *this;
    }

    tt__TimeZone tz;
    tt__Time utc_time, local_time;
    tt__Date utc_date, local_date;
    tt__DateTime utc_dt, local_dt;
    tt__SystemDateTime answer;
};

constexpr std::int64_t k2024_06_01_noon = 1717243200;  // 2024-06-01T12:00:00Z

TEST(ClockOffset, DatesAreCountedWithoutTheSystemsTimeType)
{
    struct Case {
        When when;
        std::int64_t seconds;
    } cases[] = {
        {{1970, 1, 1, 0, 0, 0}, 0},
        {{2024, 6, 1, 12, 0, 0}, k2024_06_01_noon},
        {{2000, 2, 29, 23, 59, 59}, 951868799},
        {{2040, 1, 1, 0, 0, 0}, 2208988800},  // past 32-bit time_t
        {{1969, 12, 31, 23, 59, 59}, -1},
    };
    for (const Case& c : cases) {
        Answer a(nullptr);
        a.utc(c.when);
        std::int64_t s = 0;
        ASSERT_TRUE(onvif_datetime_seconds(a.answer.UTCDateTime, &s)) << c.when.year;
        EXPECT_EQ(s, c.seconds) << c.when.year;
    }
    for (When bad : {When{2024, 13, 1, 0, 0, 0}, When{2024, 1, 0, 0, 0, 0}, When{2024, 1, 1, 24, 0, 0},
                     When{2024, 1, 1, 0, 60, 0}, When{0, 1, 1, 0, 0, 0}}) {
        Answer a(nullptr);
        a.utc(bad);
        std::int64_t s = 0;
        EXPECT_FALSE(onvif_datetime_seconds(a.answer.UTCDateTime, &s)) << bad.month << " " << bad.hour;
    }
}

TEST(ClockOffset, PosixZonesCountWestOfGreenwich)
{
    struct Case {
        const char* tz;
        bool dst;
        bool ok;
        long local_minus_utc;
    } cases[] = {
        {"UTC0", false, true, 0},
        {"CST-8", false, true, 8 * 3600},
        {"EST5EDT,M3.2.0,M11.1.0", false, true, -5 * 3600},
        {"EST5EDT,M3.2.0,M11.1.0", true, true, -4 * 3600},
        {"CET-1CEST,M3.5.0/2,M10.5.0/3", true, true, 2 * 3600},
        {"IST-5:30", false, true, 5 * 3600 + 1800},
        {"<+0330>-3:30", false, true, 3 * 3600 + 1800},
        {"NZST-12NZDT-13,M9.5.0,M4.1.0/3", true, true, 13 * 3600},
        {"CST-8", true, true, 8 * 3600},  // no daylight-saving zone named
        {"GMT", false, false, 0},
        {"", false, false, 0},
        {"-8", false, false, 0},
        {"CST-99", false, false, 0},
    };
    for (const Case& c : cases) {
        long s = 12345;
        EXPECT_EQ(onvif_tz_local_minus_utc(c.tz, c.dst, &s), c.ok) << c.tz;
        if (c.ok) {
            EXPECT_EQ(s, c.local_minus_utc) << c.tz << " dst " << c.dst;
        }
    }
    long s = 0;
    EXPECT_FALSE(onvif_tz_local_minus_utc(nullptr, false, &s));
}

TEST(ClockOffset, CameraUtcPrefersTheUtcElementAndSeesLocalTimeInIt)
{
    const When noon{2024, 6, 1, 12, 0, 0};
    const When eight_pm{2024, 6, 1, 20, 0, 0};
    const When eight_am{2024, 6, 1, 8, 0, 0};
    struct Case {
        const char* what;
        const char* tz;
        const char* dst;
        const When* utc;
        const When* local;
        bool ok;
    } cases[] = {
        {"UTC and local", "CST-8", "false", &noon, &eight_pm, true},
        {"UTC only", nullptr, "false", &noon, nullptr, true},
        {"local time in the UTC field", "CST-8", "false", &eight_pm, &eight_pm, true},
        {"equal under UTC0 is plain UTC", "UTC0", "false", &noon, &noon, true},
        {"equal, zone unreadable: UTC as given", "garbage", "false", &noon, &noon, true},
        {"local only, with the zone", "CST-8", "false", nullptr, &eight_pm, true},
        {"local only, daylight saving", "EST5EDT,M3.2.0,M11.1.0", "true", nullptr, &eight_am, true},
        {"local only, no zone", nullptr, "false", nullptr, &noon, false},
        {"no time at all", "CST-8", "false", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        Answer a(c.tz, c.dst);
        if (c.utc)
            a.utc(*c.utc);
        if (c.local)
            a.local(*c.local);
        std::int64_t utc = 0;
        EXPECT_EQ(onvif_camera_utc(a.answer, &utc), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(utc, k2024_06_01_noon) << c.what;
        }
    }
}

TEST(ClockOffset, OffsetIsRoundedFromTheMiddleOfTheExchangeAndASecondEitherWayAgrees)
{
    // The camera's whole second lies within the second after it.
    EXPECT_EQ(onvif_clock_offset(1000, 1000.5), 0);
    EXPECT_EQ(onvif_clock_offset(1000, 1000.1), 0);
    EXPECT_EQ(onvif_clock_offset(1000, 1000.9), 0);
    EXPECT_EQ(onvif_clock_offset(1600, 1000.5), 600);
    EXPECT_EQ(onvif_clock_offset(1000 - 94608000, 1000.2), -94608000);  // three years slow
    EXPECT_EQ(onvif_clock_offset(0, 1.0e30), LONG_MIN);

    // A second either way is the same clock, measured through a slow exchange:
    // a healthy camera that refuses a wrong password is not retried over it.
    const struct {
        long seen, in_use;
        bool agrees;
    } cases[] = {
        {0, 0, true},    {-1, 0, true},  {1, 0, true},         {2, 0, false},
        {-2, 0, false},  {601, 600, true}, {598, 600, false},  {LONG_MAX, LONG_MIN, false},
        {LONG_MIN, LONG_MAX, false}, {LONG_MIN, LONG_MIN + 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onvif_clock_agrees(c.seen, c.in_use), c.agrees) << c.seen << " against " << c.in_use;
}

TEST(RetryRule, FaultsOfARefusedToken)
{
    EXPECT_TRUE(onvif_token_refused_fault("ter:NotAuthorized", "SOAP-ENV:Sender", nullptr));
    EXPECT_TRUE(onvif_token_refused_fault("\"http://www.onvif.org/ver10/error\":NotAuthorized", nullptr, nullptr));
    EXPECT_TRUE(onvif_token_refused_fault(nullptr, "wsse:FailedAuthentication", nullptr));
    EXPECT_TRUE(onvif_token_refused_fault(nullptr, "SOAP-ENV:Client", "Sender not Authorized"));
    EXPECT_FALSE(onvif_token_refused_fault("ter:NoProfile", "SOAP-ENV:Sender", "No such profile"));
    EXPECT_FALSE(onvif_token_refused_fault(nullptr, nullptr, nullptr));
}

TEST(RetryRule, NextStepOfEachRefusal)
{
    auto state = [](bool wsse, bool digest) {
        OnvifCallState s;
        s.signing.wsse = wsse;
        s.signing.digest = digest;
        return s;
    };
    using R = OnvifRefusal;
    using N = OnvifNextStep;
    struct Case {
        const char* what;
        OnvifCallState s;
        R refusal;
        N next;
    };
    OnvifCallState asked = state(true, false);
    asked.clock_asked = true;
    OnvifCallState asked_digest = state(true, true);
    asked_digest.clock_asked = true;
    OnvifCallState dropped = asked_digest;
    dropped.signing.wsse = false;
    dropped.wsse_dropped = true;
    OnvifCallState answered = state(true, true);
    answered.fresh_digest = true;
    OnvifCallState clock = state(false, false);
    clock.clock_query = true;
    OnvifCallState clock_signed = clock;
    clock_signed.signing.wsse = true;
    clock_signed.wsse_added = true;
    const Case cases[] = {
        {"no refusal", state(true, false), R::none, N::give_up},
        {"token refused: read the clock", state(true, false), R::token, N::ask_clock},
        {"token refused again", asked, R::token, N::give_up},
        {"token refused beside an accepted digest", asked_digest, R::token, N::drop_wsse},
        {"refused without the token too", dropped, R::token, N::give_up},
        {"401 with a challenge", state(true, false), R::http_digest, N::answer_digest},
        {"401 to a remembered challenge (stale)", state(true, true), R::http_digest, N::answer_digest},
        {"401 to a fresh answer", answered, R::http_digest, N::give_up},
        {"401 without Digest: never Basic", state(true, false), R::http_other, N::give_up},
        {"clock query refused without a token", clock, R::token, N::add_wsse},
        {"clock query refused with one", clock_signed, R::token, N::give_up},
        {"clock query asked for a digest", clock, R::http_digest, N::answer_digest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onvif_next_step(c.s, c.refusal), c.next) << c.what;
}

TEST(RetryRule, AttemptsShareTheTimeOfOneRequest)
{
    // The first attempt gets the full 5 s waits, exactly the budget.
    EXPECT_EQ(onvif_call_budget_ms(), 17000);
    EXPECT_EQ(onvif_attempt_timeout(17000), 5);
    EXPECT_EQ(onvif_attempt_timeout(16900), 4);
    EXPECT_EQ(onvif_attempt_timeout(5000), 1);
    EXPECT_EQ(onvif_attempt_timeout(4999), 0);
    EXPECT_EQ(onvif_attempt_timeout(-300), 0);
    // Whatever is left, the waits of the next attempt fit in it.
    for (long long left = 0; left <= 17000; left += 250) {
        const int t = onvif_attempt_timeout(left);
        if (t >= 1) {
            EXPECT_LE(1000LL * (3 * t + 2 * ONVIF_TRANSFER_MARGIN), left) << left;
        }
    }
}

TEST(HttpDigest, ChallengesTakenAndOffersNoted)
{
    struct soap* soap = soap_new();
    struct Case {
        std::vector<const char*> headers;
        bool digest;
        const char* algorithm;
        const char* other;
    } cases[] = {
        {{"Digest realm=\"cam\", qop=\"auth\", nonce=\"n1\", opaque=\"o1\", algorithm=MD5"}, true, "MD5", ""},
        {{"Digest realm=\"cam\", nonce=\"n1\""}, true, "", ""},
        {{"Digest realm=\"cam\", nonce=\"n1\", algorithm=SHA-512-256",
          "Digest realm=\"cam\", nonce=\"n2\", algorithm=SHA-256"},
         true, "SHA-256", "Digest"},
        {{"Basic realm=\"cam\""}, false, "", "Basic"},
        {{"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n3\", algorithm=SHA-256"}, true, "SHA-256", "Basic"},
        {{"Digest realm=\"cam\""}, false, "", "Digest"},
    };
    for (const Case& c : cases) {
        OnvifHttpChallenge seen;
        for (const char* h : c.headers)
            onvif_http_take_challenge(soap, h, &seen);
        EXPECT_EQ(seen.digest, c.digest) << c.headers[0];
        if (c.digest) {
            EXPECT_STREQ(seen.challenge.realm, "cam");
            EXPECT_STREQ(seen.challenge.algorithm, c.algorithm);
        }
        EXPECT_STREQ(seen.other_scheme, c.other) << c.headers[0];
    }
    OnvifHttpChallenge seen;
    onvif_http_take_challenge(soap, "Digest realm=\"r\", qop=\"auth\", nonce=\"abc\", opaque=\"xyz\"", &seen);
    EXPECT_STREQ(seen.challenge.nonce, "abc");
    EXPECT_STREQ(seen.challenge.opaque, "xyz");
    EXPECT_STREQ(seen.challenge.qop, "auth");
    soap_free(soap);
}

TEST(CameraSession, FactsBelongToOneCameraAndAreForgotten)
{
    CameraEntry a{}, b{};
    std::strcpy(a.address, "192.168.1.20");
    a.port = 8080;
    std::strcpy(b.address, "192.168.1.21");
    b.port = 8080;
    onvif_session_forget();
    EXPECT_EQ(onvif_session_clock_offset(&a), 0);
    onvif_session_learn_clock(&a, 600);
    OnvifDigestChallenge challenge{};
    std::strcpy(challenge.realm, "cam");
    std::strcpy(challenge.nonce, "n");
    onvif_session_learn_auth(&a, OnvifAuthMode::wsse_digest, &challenge, 1);
    OnvifSigning s = onvif_session_signing(&a);
    EXPECT_EQ(s.clock_offset, 600);
    EXPECT_TRUE(s.wsse);
    EXPECT_TRUE(s.digest);
    EXPECT_STREQ(s.challenge.nonce, "n");
    EXPECT_EQ(onvif_session_next_digest_count(), 2u);
    EXPECT_STREQ(onvif_auth_mode_name(onvif_session_auth_mode(&a)), "WS-Security + HTTP Digest");

    // Another camera learns nothing from the first, and takes its place.
    s = onvif_session_signing(&b);
    EXPECT_EQ(s.clock_offset, 0);
    EXPECT_FALSE(s.digest);
    onvif_session_learn_clock(&b, -5);
    EXPECT_EQ(onvif_session_clock_offset(&a), 0);
    EXPECT_EQ(onvif_session_auth_mode(&a), OnvifAuthMode::wsse);
    EXPECT_EQ(onvif_session_clock_offset(&b), -5);

    onvif_session_forget();
    EXPECT_EQ(onvif_session_clock_offset(&b), 0);
    onvif_session_learn_auth(&b, OnvifAuthMode::digest, nullptr, 0);
    s = onvif_session_signing(&b);
    EXPECT_FALSE(s.wsse) << "HTTP Digest only";
    onvif_session_forget();
}

TEST(OnvifFailure, OneLinePerReason)
{
    auto text = [](const OnvifFailure& f) {
        char line[320];
        onvif_failure_text(f, "192.168.1.20:8080", line, sizeof line);
        return std::string(line);
    };
    auto failure = [](OnvifFailureKind kind, int code) {
        OnvifFailure f;
        f.kind = kind;
        f.code = code;
        return f;
    };
    OnvifFailure refused = failure(OnvifFailureKind::no_answer, SOAP_TCP_ERROR);
    refused.errnum = ECONNREFUSED;
    OnvifFailure agrees = failure(OnvifFailureKind::password_refused, SOAP_FAULT);
    agrees.clock_known = true;
    OnvifFailure digest = failure(OnvifFailureKind::password_refused, 401);
    digest.over_digest = true;
    OnvifFailure clock = failure(OnvifFailureKind::clock_off, SOAP_FAULT);
    clock.clock_known = true;
    clock.clock_offset = -600;
    OnvifFailure basic = failure(OnvifFailureKind::digest_required, 401);
    std::strcpy(basic.offered, "Basic");
    const std::pair<OnvifFailure, const char*> cases[] = {
        {refused, "camera 192.168.1.20:8080: no answer at the address (connection refused)"},
        {failure(OnvifFailureKind::no_answer, SOAP_TCP_ERROR), "no answer at the address (connection timed out)"},
        {failure(OnvifFailureKind::no_answer, SOAP_EOF), "no answer at the address (it took the connection"},
        {failure(OnvifFailureKind::not_onvif, 404), "not an ONVIF device (HTTP 404)"},
        {failure(OnvifFailureKind::not_onvif, SOAP_SYNTAX_ERROR), "not an ONVIF device (its answer is not SOAP)"},
        {agrees, "password refused (its clock agrees)"},
        {failure(OnvifFailureKind::password_refused, SOAP_FAULT), "password refused (its clock could not be read)"},
        {digest, "HTTP Digest required, and it refused the user name or password"},
        {clock, "clock off by -600 s"},
        {basic, "HTTP Digest required: it asks for HTTP authentication the keyboard does not send (Basic)"},
    };
    for (const auto& [f, expected] : cases)
        EXPECT_NE(text(f).find(expected), std::string::npos) << text(f);

    CameraEntry camera{};
    std::strcpy(camera.address, "10.0.0.7");
    char label[40];
    onvif_camera_label(&camera, label, sizeof label);
    EXPECT_STREQ(label, "10.0.0.7");
}

}  // namespace
