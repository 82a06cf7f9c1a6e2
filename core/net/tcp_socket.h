#pragma once
// A small blocking TCP layer over the system's sockets, for the loopback login's redirect listener and the
// loopback rules of the HTTP module. Qt's network library would serve as well, but it and the libraries it
// pulls in load before `main` on every start, for a listener that runs only during a login.
#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace bm {

// An IPv4 or IPv6 address in its numeric text form ("127.0.0.1", "::1"); a host name is no address.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes {}; // an IPv4 address in the first four

    static std::optional<IpAddress> parse(const QString& text);
    static IpAddress loopback_v4();
    static IpAddress loopback_v6();
    // 127.0.0.0/8, ::1, and 127.0.0.0/8 written as an IPv4-mapped IPv6 address.
    bool is_loopback() const noexcept;
};

// The system's socket handle, wide enough for every platform's.
using NativeSocket = std::intptr_t;

// One accepted connection; closed with the object.
class TcpConnection {
public:
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Waits up to `wait` until data, or the peer's end, can be read.
    bool wait_readable(std::chrono::milliseconds wait);
    // What can be read without waiting. Once the peer has ended or the link failed, empty and !is_open().
    QByteArray read_available();
    bool is_open() const noexcept;
    // Sends all of `bytes` within `limit`; false when the link failed or the time ran out.
    bool write_all(const QByteArray& bytes, std::chrono::milliseconds limit);
    // Ends the sending side and waits up to `linger` for the peer to end too, reading what it still sends, so
    // that closing does not reset the connection under the answer.
    void close_gracefully(std::chrono::milliseconds linger) noexcept;
    // Closes at once.
    void abort() noexcept;

private:
    friend class TcpListener;
    explicit TcpConnection(NativeSocket socket) noexcept;

    NativeSocket m_socket;
    bool m_open = true;
};

// Why a listener could not be made.
struct TcpListenError {
    bool address_in_use = false;
    QString text; // "The bound address is already in use", ...
};

class TcpListener {
public:
    // Listens on `address` and `port` (0: the system chooses); null with `error` filled when that fails.
    static std::unique_ptr<TcpListener> listen(const IpAddress& address, std::uint16_t port, TcpListenError* error);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const noexcept { return m_port; }
    // Waits up to `wait` for a connection to accept; a zero wait only looks.
    bool wait_for_connection(std::chrono::milliseconds wait);
    // The next waiting connection, or null when none waits.
    std::unique_ptr<TcpConnection> accept();

private:
    TcpListener(NativeSocket socket, std::uint16_t port) noexcept;

    NativeSocket m_socket;
    std::uint16_t m_port;
};

} // namespace bm
