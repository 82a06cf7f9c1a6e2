/*
 * Answers HTTP requests on a loopback port for tests and keeps a record of what arrived. httplib's
 * worker threads enter through dispatch(), which records the request, waits out the general delay,
 * then tries take_script() with play(), and last the installed handler. The test thread meanwhile
 * sets scripts, handler and delay and reads the record, so m_mutex guards that shared state.
 * Handlers and scripted replies run with the mutex released. stop() wakes delayed answers before
 * it joins the listening thread.
 */
#include "tests/support/fake_http_server.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace bm::test {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

// ---- RecordedRequest ------------------------------------------------------------------------------------

std::string RecordedRequest::header(const std::string& name) const
{
    // A header sent empty and a missing one both give ""; has_header() tells them apart.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::has_header(const std::string& name) const { return headers.find(name) != headers.end(); }

std::string RecordedRequest::param(const std::string& name) const
{
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

bool RecordedRequest::has_param(const std::string& name) const { return query.find(name) != query.end(); }

std::optional<std::pair<std::string, std::string>> RecordedRequest::basic_credentials() const
{
    const std::string value = header("Authorization");
    // Only the scheme is compared in lower case, so "BASIC " passes too. A match also proves that
    // the value has at least 6 characters, which substr(6) needs in order not to throw.
    if (lower(value.substr(0, 6)) != "basic ")
        return std::nullopt;
    const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(value.substr(6)));
    // Splits at the first colon, so a password may hold colons: "user:a:b" gives "user" and "a:b".
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return std::pair { decoded.left(colon).toStdString(), decoded.mid(colon + 1).toStdString() };
}

std::optional<std::string> RecordedRequest::bearer_token() const
{
    const std::string value = header("Authorization");
    if (lower(value.substr(0, 7)) != "bearer ")
        return std::nullopt;
    // Cut from the original value, not from the lowered copy, because the token's case matters:
    // "BEARER Tok" gives "Tok".
    return value.substr(7);
}

Json RecordedRequest::json() const { return parse_json(body); }

// ---- FakeReply ------------------------------------------------------------------------------------------

FakeReply FakeReply::json(const Json& value, int status)
{
    FakeReply r;
    r.status = status;
    r.body = dump_compact(value);
    return r;
}

FakeReply FakeReply::text(std::string body, int status, std::string content_type)
{
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

FakeReply FakeReply::empty(int status)
{
    FakeReply r;
    r.status = status;
    // With body and content type both empty, play() skips set_content(), so the answer carries
    // neither.
    r.content_type.clear();
    return r;
}

FakeReply FakeReply::dropped()
{
    // Status and content type keep their defaults, so the client reads the headers of a normal 200
    // before the connection ends.
    FakeReply r;
    r.drop_connection = true;
    return r;
}

FakeReply FakeReply::redirect(const std::string& location, int status)
{
    FakeReply r = empty(status);
    r.headers = { { "Location", location } };
    return r;
}

FakeReply FakeReply::delayed(std::chrono::milliseconds delay) { return delayed(delay, FakeReply {}); }

FakeReply FakeReply::delayed(std::chrono::milliseconds delay, FakeReply reply)
{
    // Replaces a delay that `reply` already had; the two are not added.
    reply.delay = delay;
    return reply;
}

// ---- FakeHttpServer -------------------------------------------------------------------------------------

FakeHttpServer::FakeHttpServer()
{
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, req.body, {}); };
    // Reads the body itself, piece by piece. Multipart bodies end up in `parts` and leave `body`
    // empty; other bodies are collected in `body`.
    auto streamed = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        std::vector<RecordedPart> parts;
        if (req.is_multipart_form_data()) {
            // httplib's parsed form (req.files) is sorted by name; the streaming reader keeps the order sent.
            reader(
                [&parts](const httplib::MultipartFormData& header) {
                    parts.push_back({ header.name, header.filename, header.content_type, {} });
                    return true;
                },
                [&parts](const char* data, size_t length) {
                    // The header callback has run before the data of its part, so back() is that
                    // part. Its content can come in several pieces, hence the append.
                    parts.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&body](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
        }
        dispatch(req, res, body, std::move(parts));
    };
    const std::string any = ".*";
    m_server.Get(any, plain);
    m_server.Options(any, plain);
    m_server.Post(any, httplib::Server::Handler(plain));
    m_server.Put(any, httplib::Server::Handler(plain));
    m_server.Patch(any, httplib::Server::Handler(plain));
    m_server.Delete(any, httplib::Server::Handler(plain));
    // httplib tries these reader handlers first for requests that it expects to have a body; the
    // plain handlers above take the others.
    m_server.Post(any, httplib::Server::HandlerWithContentReader(streamed));
    m_server.Put(any, httplib::Server::HandlerWithContentReader(streamed));
    m_server.Patch(any, httplib::Server::HandlerWithContentReader(streamed));
    m_server.Delete(any, httplib::Server::HandlerWithContentReader(streamed));

    // Binding here rather than on the thread makes m_port known, and a failure throwable, before
    // the constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("fake HTTP server: no free port on 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Polls until the accept loop runs, for at most 500 x 2 ms = 1 s, so that a test's first
    // request or an early stop() meets a running server.
    for (int i = 0; i < 500 && !m_server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop()
{
    {
        // The flag is set under the mutex so that a waiter cannot miss it between testing the flag
        // and going to sleep. It is not reset: a stopped server stays stopped.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop_cv.notify_all();
    m_server.stop();
    // False on a second call, so the destructor can follow an explicit stop().
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void FakeHttpServer::script(const std::string& method, const std::string& path, FakeReply reply, int times)
{
    std::lock_guard lock(m_mutex);
    // A negative `times` becomes 0 and thus plays without end.
    m_scripts.push_back({ method, path, std::move(reply), std::max(0, times) });
}

void FakeHttpServer::clear_scripts()
{
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
}

void FakeHttpServer::set_handler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeHttpServer::set_answer_delay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_answer_delay = delay;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, since worker threads may append to the list as soon as the lock is gone.
    return m_requests;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : m_requests)
        if (r.method == method && r.path == path)
            out.push_back(r);
    return out;
}

std::size_t FakeHttpServer::request_count() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

RecordedRequest FakeHttpServer::last_request() const
{
    std::lock_guard lock(m_mutex);
    if (m_requests.empty()) {
        // ADD_FAILURE does not leave the function, so an empty record is returned and the test
        // goes on.
        ADD_FAILURE() << "the fake server got no request";
        return {};
    }
    return m_requests.back();
}

void FakeHttpServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::optional<FakeReply> FakeHttpServer::take_script(const std::string& method, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        if ((it->method != "*" && it->method != method) || it->path != path)
            continue;
        // Copied before the erase below destroys the script. The first match in list order wins,
        // so an endless script hides later ones for the same requests. With times = 2, `remaining`
        // goes 2, 1, 0 and the second request removes the script; an endless one starts at 0 and
        // is left alone.
        FakeReply reply = it->reply;
        if (it->remaining > 0 && --it->remaining == 0)
            m_scripts.erase(it);
        return reply;
    }
    return std::nullopt;
}

bool FakeHttpServer::wait_or_stopped(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    // True when the whole delay has passed, false when the server is stopping. The wait releases
    // the mutex, so other requests are served meanwhile.
    return !m_stop_cv.wait_for(lock, delay, [this] { return m_stopping; });
}

void FakeHttpServer::play(const FakeReply& reply, httplib::Response& res)
{
    if (reply.delay.count() > 0 && !wait_or_stopped(reply.delay)) {
        res.status = 503;
        return;
    }
    for (const auto& [name, value] : reply.headers)
        res.set_header(name, value);
    res.status = reply.status;
    if (reply.drop_connection) {
        // Announce a body, send a piece of it, then give up: the client sees the connection end mid-answer.
        res.set_content_provider(64, reply.content_type.empty() ? "application/json" : reply.content_type,
            [](size_t, size_t, httplib::DataSink& sink) {
                // One byte of the 64 announced; returning false makes httplib give up on the rest.
                sink.write("{", 1);
                return false;
            });
        return;
    }
    if (!reply.body.empty() || !reply.content_type.empty())
        res.set_content(reply.body, reply.content_type.c_str());
}

void FakeHttpServer::dispatch(
    const httplib::Request& req, httplib::Response& res, const std::string& body, std::vector<RecordedPart> parts)
{
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.query = req.params;
    r.headers = req.headers;
    r.body = body;
    const std::string content_type = lower(req.get_header_value("Content-Type"));
    // A prefix test, so a suffix such as "; charset=utf-8" still counts as a form.
    if (content_type.rfind("application/x-www-form-urlencoded", 0) == 0)
        httplib::detail::parse_query_text(body, r.form);
    r.parts = std::move(parts);
    Handler handler;
    std::chrono::milliseconds delay { 0 };
    {
        std::lock_guard lock(m_mutex);
        // Recorded before any wait, so a test can see a request whose answer is still pending. The
        // handler is copied out and called without the lock, so it may itself use this server's
        // methods.
        m_requests.push_back(r);
        handler = m_handler;
        delay = m_answer_delay;
    }
    // Comes before take_script(), so a request cut short here uses up no script. A script's own
    // delay is added: 50 ms here and 2 s there make 2.05 s.
    if (delay.count() > 0 && !wait_or_stopped(delay)) {
        res.status = 503;
        return;
    }
    if (const auto reply = take_script(r.method, r.path)) {
        play(*reply, res);
        return;
    }
    // Marks "no status chosen". A handler that sets only a body gets 200, one that sets neither
    // gets the 404, and a status it did set is kept, even with an empty body.
    res.status = -1;
    if (handler)
        handler(r, res);
    if (res.status == -1) {
        if (res.body.empty()) {
            res.status = 404;
            res.set_content(R"({"status":404,"error":"Not Found"})", "application/json");
        } else {
            res.status = 200;
        }
    }
}

} // namespace bm::test
