// A recording fake HTTP server for tests: cpp-httplib on 127.0.0.1, on a free port, one per test.
//
// Every request is recorded (method, path, query, headers, body, form fields, multipart parts in their order).
// Answers come, in this order, from the scripted replies of the request's method and path, then from the
// handler a test or a fake built on top installs, else 404. A scripted reply can give any status, headers and
// body, wait before answering, or drop the connection in the middle of the answer.
//
//     FakeHttpServer server;
//     server.script("GET", "/api/v1/athlete/0", FakeReply::json(Json::object(), 401));
//     server.script("POST", "/upload", FakeReply::delayed(2s), 1); // only the next POST waits
//     server.script("GET", "/flaky", FakeReply::dropped());        // headers, then the connection closes
//     ... call server.url("/api/v1") ...
//     EXPECT_EQ(server.requests_to("GET", "/api/v1/athlete/0").size(), 1);
//     EXPECT_EQ(server.last_request().bearer_token(), "tok");
#pragma once

#include "core/base/json_text.h"

#include <QString>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bm::test {

// One part of a recorded multipart/form-data body, in the order sent.
struct RecordedPart {
    std::string name;
    std::string filename; // empty when the part has none
    std::string content_type; // empty when the part has none
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path; // without the query
    std::string target; // the request target as sent (path and query, still encoded)
    httplib::Params query; // decoded query parameters
    httplib::Headers headers; // names match in any case
    std::string body; // raw; empty for multipart bodies, whose parts are in `parts`
    httplib::Params form; // decoded fields of an application/x-www-form-urlencoded body
    std::vector<RecordedPart> parts; // of a multipart/form-data body

    std::string header(const std::string& name) const; // "" when absent
    bool has_header(const std::string& name) const;
    std::string param(const std::string& name) const; // query parameter, "" when absent
    bool has_param(const std::string& name) const;
    // The decoded "user:password" of Basic authentication; std::nullopt without it.
    std::optional<std::pair<std::string, std::string>> basic_credentials() const;
    // The token of "Authorization: Bearer <token>"; std::nullopt without it.
    std::optional<std::string> bearer_token() const;
    Json json() const; // the body parsed; throws on invalid JSON
};

// A scripted answer.
struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers;
    std::chrono::milliseconds delay { 0 }; // waited before answering (cut short when the server stops)
    bool drop_connection = false; // send the headers and part of the body, then close

    static FakeReply json(const Json& value, int status = 200);
    static FakeReply text(std::string body, int status = 200, std::string content_type = "text/plain");
    static FakeReply empty(int status = 204);
    static FakeReply dropped();
    static FakeReply redirect(const std::string& location, int status = 302);
    static FakeReply delayed(std::chrono::milliseconds delay); // an empty 200 after the delay
    static FakeReply delayed(std::chrono::milliseconds delay, FakeReply reply);
};

class FakeHttpServer {
public:
    // Called for requests that no script answers; it fills the response (status 404 when it leaves it alone).
    using Handler = std::function<void(const RecordedRequest& request, httplib::Response& response)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = {}) const;
    QString qurl(const std::string& path = {}) const { return QString::fromStdString(url(path)); }

    // Answers requests of this method (upper case, or "*" for any) and path (without query) with `reply`:
    // `times` requests (then the next script of that method and path, or the handler, takes over), or every
    // one from now on when `times` is 0. Scripts of one method and path play in the order given.
    void script(const std::string& method, const std::string& path, FakeReply reply, int times = 0);
    void clear_scripts();
    void set_handler(Handler handler);
    // Every answer (scripted or not) waits this long first, like a distant service (cut short when the server
    // stops).
    void set_answer_delay(std::chrono::milliseconds delay);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
    std::size_t request_count() const;
    RecordedRequest last_request() const; // fails the test when there is none
    void clear_requests();

    // Stops listening and waits for running handlers (delays are cut short). Also done by the destructor.
    void stop();

private:
    struct Script {
        std::string method;
        std::string path;
        FakeReply reply;
        int remaining; // 0: without end
    };
    void dispatch(
        const httplib::Request& req, httplib::Response& res, const std::string& body, std::vector<RecordedPart> parts);
    std::optional<FakeReply> take_script(const std::string& method, const std::string& path);
    void play(const FakeReply& reply, httplib::Response& res);
    bool wait_or_stopped(std::chrono::milliseconds delay);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;

    mutable std::mutex m_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::vector<RecordedRequest> m_requests;
    std::vector<Script> m_scripts;
    Handler m_handler;
    std::chrono::milliseconds m_answer_delay { 0 };
};

} // namespace bm::test
