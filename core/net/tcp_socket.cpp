/*
 * Gives the program one poll-driven stream-socket layer over either Winsock or POSIX calls, whose
 * differences end in the helpers at the top. An address becomes raw bytes, `listen` binds them and
 * returns a listener, and `accept` turns a waiting peer into a connection that owns its own
 * handle. Connection reads and writes poll through `wait_for` before they touch the blocking
 * socket. `m_open` is a connection's only changing state: `abort` clears it and closes the handle,
 * and the other methods check it first. Nothing here locks a connection or a listener.
 */
#include "core/net/tcp_socket.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace bm {

namespace {

using std::chrono::milliseconds;

#ifdef _WIN32
using Handle = SOCKET;
const Handle NO_SOCKET = INVALID_SOCKET;
using Length = int;

// Winsock must be started before any other socket call, so both `parse` and `listen` come through
// here. `call_once` makes threads that arrive together wait until the one start has finished.
void start_sockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
int last_error() { return WSAGetLastError(); }
void close_handle(Handle s) { closesocket(s); }
// Positive when an event came, 0 on timeout, negative on failure. The returned events can also be
// a hang-up or an error, so "ready" only means that the next call will not wait; that call then
// tells data from a fault.
int poll_one(Handle s, short events, int timeout_ms)
{
    WSAPOLLFD p {};
    p.fd = s;
    p.events = events;
    const int n = WSAPoll(&p, 1, timeout_ms);
    return n > 0 ? p.revents : n;
}
// Winsock has no counterpart to EINTR here, so the retry loops take a failure as final.
bool interrupted(int) { return false; }
void set_blocking(Handle s, bool blocking)
{
    u_long mode = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &mode);
}
constexpr int ERROR_IN_USE = WSAEADDRINUSE;
constexpr int ERROR_PROTECTED = WSAEACCES;
constexpr int ERROR_NOT_AVAILABLE = WSAEADDRNOTAVAIL;
constexpr int SEND_FLAGS = 0;
constexpr int SHUT_SENDING = SD_SEND;
#else
using Handle = int;
constexpr Handle NO_SOCKET = -1;
using Length = socklen_t;

void start_sockets() { }
int last_error() { return errno; }
void close_handle(Handle s) { ::close(s); }
int poll_one(Handle s, short events, int timeout_ms)
{
    pollfd p {};
    p.fd = s;
    p.events = events;
    const int n = ::poll(&p, 1, timeout_ms);
    return n > 0 ? p.revents : n;
}
bool interrupted(int error) { return error == EINTR; }
void set_blocking(Handle s, bool blocking)
{
    // The flags are read first so that the others survive the change; if that read fails, the mode
    // stays as it was.
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}
constexpr int ERROR_IN_USE = EADDRINUSE;
constexpr int ERROR_PROTECTED = EACCES;
constexpr int ERROR_NOT_AVAILABLE = EADDRNOTAVAIL;
// A peer that has gone must not end the program with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif
constexpr int SHUT_SENDING = SHUT_WR;
#endif

Handle handle_of(NativeSocket s) { return static_cast<Handle>(s); }
NativeSocket native_of(Handle s) { return static_cast<NativeSocket>(s); }

// The texts a login failure shows; the same words as Qt's for the same faults.
QString listen_error_text(int error)
{
    if (error == ERROR_IN_USE)
        return QStringLiteral("The bound address is already in use");
    if (error == ERROR_PROTECTED)
        return QStringLiteral("The address is protected");
    if (error == ERROR_NOT_AVAILABLE)
        return QStringLiteral("The address is not available");
#ifdef _WIN32
    return QStringLiteral("Socket error %1").arg(error);
#else
    return QString::fromLocal8Bit(std::strerror(error));
#endif
}

// A spent wait must become 0, since poll takes a negative timeout as endless: 50 ms allowed and 70
// ms elapsed gives -20, hence 0. The upper bound of one hour (3,600,000 ms) fits an int, and a
// longer wait ends there as a timeout.
int clamp_ms(milliseconds wait) { return int(std::clamp<long long>(wait.count(), 0, 1000LL * 60 * 60)); }

// Polls once, again after a signal's interruption, for at most `wait` in all.
int wait_for(Handle s, short events, milliseconds wait)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Worked out anew each round, so repeated signals cannot stretch the wait. A zero wait
        // still polls once, which is how callers just look.
        const int left = clamp_ms(wait - milliseconds(clock.elapsed()));
        const int result = poll_one(s, events, left);
        if (result >= 0 || !interrupted(last_error()))
            return result;
    }
}

} // namespace

// ---- Addresses --------------------------------------------------------------------------------------------

std::optional<IpAddress> IpAddress::parse(const QString& text)
{
    start_sockets();
    // A character outside Latin-1 turns into '?', which no address holds.
    const QByteArray ascii = text.trimmed().toLatin1();
    if (ascii.isEmpty() || ascii.contains('\0'))
        return std::nullopt;
    IpAddress out;
    if (inet_pton(AF_INET, ascii.constData(), out.bytes.data()) == 1)
        return out;
    out.v6 = true;
    if (inet_pton(AF_INET6, ascii.constData(), out.bytes.data()) == 1)
        return out;
    return std::nullopt;
}

IpAddress IpAddress::loopback_v4()
{
    IpAddress out;
    out.bytes = { 127, 0, 0, 1 };
    return out;
}

IpAddress IpAddress::loopback_v6()
{
    IpAddress out;
    out.v6 = true;
    out.bytes[15] = 1;
    return out;
}

bool IpAddress::is_loopback() const noexcept
{
    if (!v6)
        return bytes[0] == 127;
    constexpr std::array<std::uint8_t, 12> MAPPED_V4 { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::equal(MAPPED_V4.begin(), MAPPED_V4.end(), bytes.begin()))
        return bytes[12] == 127;
    return bytes == loopback_v6().bytes;
}

// ---- Connections ------------------------------------------------------------------------------------------

TcpConnection::TcpConnection(NativeSocket socket) noexcept
    : m_socket(socket)
{
}

TcpConnection::~TcpConnection() { abort(); }

bool TcpConnection::is_open() const noexcept { return m_open; }

// True also when the peer has ended or the link has failed; `read_available` then finds out which.
bool TcpConnection::wait_readable(milliseconds wait)
{
    if (!m_open)
        return false;
    const int result = wait_for(handle_of(m_socket), POLLIN, wait);
    return result > 0;
}

QByteArray TcpConnection::read_available()
{
    QByteArray out;
    // The zero-wait poll before each `recv` keeps the blocking socket from stalling. When the peer
    // ends, `abort` stops the loop, but bytes gathered before that are still returned, so a result
    // can hold data while `is_open` is already false.
    while (m_open && wait_for(handle_of(m_socket), POLLIN, milliseconds(0)) > 0) {
        char buffer[4096];
        const auto got = ::recv(handle_of(m_socket), buffer, int(sizeof buffer), 0);
        if (got > 0) {
            out.append(buffer, qsizetype(got));
            continue;
        }
        if (got < 0 && interrupted(last_error()))
            continue;
        // The peer's end, or a failed link.
        abort();
    }
    return out;
}

bool TcpConnection::write_all(const QByteArray& bytes, milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    qsizetype sent = 0;
    while (m_open && sent < bytes.size()) {
        const milliseconds left = limit - milliseconds(clock.elapsed());
        // A timeout or failed wait leaves the connection open, and part of the bytes may have gone
        // out; a failed send closes it.
        if (left.count() <= 0 || wait_for(handle_of(m_socket), POLLOUT, left) <= 0)
            return false;
        const auto n = ::send(handle_of(m_socket), bytes.constData() + sent, int(bytes.size() - sent), SEND_FLAGS);
        if (n > 0) {
            // One send may take only a part: if 4096 of 10000 bytes go, the next round starts at
            // offset 4096 with 5904 left.
            sent += qsizetype(n);
            continue;
        }
        if (n < 0 && interrupted(last_error()))
            continue;
        abort();
        return false;
    }
    return m_open;
}

void TcpConnection::close_gracefully(milliseconds linger) noexcept
{
    if (!m_open)
        return;
    ::shutdown(handle_of(m_socket), SHUT_SENDING);
    QElapsedTimer clock;
    clock.start();
    while (m_open) {
        const milliseconds left = linger - milliseconds(clock.elapsed());
        if (left.count() <= 0 || !wait_readable(left))
            break;
        // The bytes are dropped; the read matters because it notices the peer's end and clears
        // `m_open`, which ends the loop.
        read_available();
    }
    abort();
}

void TcpConnection::abort() noexcept
{
    if (!m_open)
        return;
    // Makes a second call, such as the destructor's after a graceful close, do nothing. The system
    // may have given the same handle number to another socket by then.
    m_open = false;
    close_handle(handle_of(m_socket));
}

// ---- Listeners --------------------------------------------------------------------------------------------

TcpListener::TcpListener(NativeSocket socket, std::uint16_t port) noexcept
    : m_socket(socket)
    , m_port(port)
{
}

TcpListener::~TcpListener() { close_handle(handle_of(m_socket)); }

std::unique_ptr<TcpListener> TcpListener::listen(const IpAddress& address, std::uint16_t port, TcpListenError* error)
{
    start_sockets();
    // `error` may be null when the caller does not need the reason.
    const auto fail = [error](int code) -> std::unique_ptr<TcpListener> {
        if (error) {
            error->address_in_use = code == ERROR_IN_USE;
            error->text = listen_error_text(code);
        }
        return nullptr;
    };
    sockaddr_storage storage {};
    Length length = 0;
    if (address.v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, address.bytes.data(), 16);
        length = Length(sizeof *a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, address.bytes.data(), 4);
        length = Length(sizeof *a);
    }
#if defined(SOCK_CLOEXEC)
    const Handle s = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    const Handle s = ::socket(storage.ss_family, SOCK_STREAM, 0);
#endif
    if (s == NO_SOCKET)
        return fail(last_error());
    int on = 1;
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let another program take the port over.
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
    // A port left in TIME_WAIT by the last login's connections can be bound again at once.
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    // Keeps an IPv6 listener from taking IPv4 connections too, so the same port stays free for a
    // separate IPv4 listener.
    if (address.v6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(s, 16) != 0) {
        // Saved before the close, which may overwrite the system's last error.
        const int code = last_error();
        close_handle(s);
        return fail(code);
    }
    // A connection that goes between the wait and its accept must not block the accept.
    set_blocking(s, false);
    sockaddr_storage bound {};
    Length bound_length = Length(sizeof bound);
    // With port 0 the system picks one at bind, and only `getsockname` reveals it. If that call
    // fails, the requested number stays.
    std::uint16_t bound_port = port;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0)
        bound_port = ntohs(address.v6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                      : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return std::unique_ptr<TcpListener>(new TcpListener(native_of(s), bound_port));
}

bool TcpListener::wait_for_connection(milliseconds wait) { return wait_for(handle_of(m_socket), POLLIN, wait) > 0; }

std::unique_ptr<TcpConnection> TcpListener::accept()
{
    if (!wait_for_connection(milliseconds(0)))
        return nullptr;
#if defined(__linux__)
    const Handle s = ::accept4(handle_of(m_socket), nullptr, nullptr, SOCK_CLOEXEC);
#else
    const Handle s = ::accept(handle_of(m_socket), nullptr, nullptr);
#endif
    // Reached with no socket when the peer left after the poll; the non-blocking listener then
    // fails at once, and the caller sees the same null as when nobody waits.
    if (s == NO_SOCKET)
        return nullptr;
    // Some systems hand the listener's mode on; the connection waits before each step and then blocks.
    set_blocking(s, true);
    return std::unique_ptr<TcpConnection>(new TcpConnection(native_of(s)));
}

} // namespace bm
