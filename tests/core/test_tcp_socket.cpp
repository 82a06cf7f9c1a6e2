/*
 * Checks how address text is parsed, then runs one whole TCP exchange over loopback between a
 * listener and a Qt client. The listener's side runs on the test thread and the client on a second
 * thread, since both block while they wait. They share the answer buffer: the client fills it, and
 * the test reads it only after the join.
 */
#include "core/net/tcp_socket.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <thread>

using namespace bm;
using namespace std::chrono_literals;

TEST(IpAddressText, OnlyNumericAddressesParseAndLoopbackIsTheMachinesOwn)
{
    const struct {
        QString text;
        bool parses;
        bool v6;
        bool loopback;
    } rows[] = {
        { QStringLiteral("127.0.0.1"), true, false, true },
        { QStringLiteral(" 127.255.0.9 "), true, false, true },
        { QStringLiteral("10.0.0.1"), true, false, false },
        { QStringLiteral("::1"), true, true, true },
        { QStringLiteral("0:0:0:0:0:0:0:1"), true, true, true },
        { QStringLiteral("::ffff:127.0.0.1"), true, true, true },
        { QStringLiteral("::ffff:10.0.0.1"), true, true, false },
        { QStringLiteral("::2"), true, true, false },
        { QStringLiteral("::127.0.0.1"), true, true, false },
        { QStringLiteral("localhost"), false, false, false },
        { QStringLiteral("127.1"), false, false, false },
        { QString::fromUtf8("127.0.0.\xC2\xB9"), false, false, false },
        { QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x"), false, false, false },
        { QString(), false, false, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const std::optional<IpAddress> address = IpAddress::parse(row.text);
        ASSERT_EQ(address.has_value(), row.parses);
        // A refused text leaves nothing to compare, so the last two flags of such a row are never
        // read.
        if (!address)
            continue;
        EXPECT_EQ(address->v6, row.v6);
        EXPECT_EQ(address->is_loopback(), row.loopback);
    }
}

TEST(TcpListener, AConnectionIsAcceptedReadAnsweredWholeAndEnded)
{
    TcpListenError error;
    // Port 0 lets the system pick a free port, which is why the number is read back from the
    // listener before the client starts.
    const std::unique_ptr<TcpListener> listener = TcpListener::listen(IpAddress::loopback_v4(), 0, &error);
    ASSERT_TRUE(listener) << error.text.toStdString();
    ASSERT_NE(listener->port(), 0);
    EXPECT_FALSE(listener->accept()) << "nothing waits yet";

    // A second listener on the same port is refused as in use.
    const std::unique_ptr<TcpListener> second = TcpListener::listen(IpAddress::loopback_v4(), listener->port(), &error);
    EXPECT_FALSE(second);
    EXPECT_TRUE(error.address_in_use);
    EXPECT_EQ(error.text, QStringLiteral("The bound address is already in use"));

    // More than the sockets' buffers hold at once.
    constexpr qsizetype ANSWER_BYTES = 4 * 1024 * 1024;
    QByteArray answer;
    std::thread peer([&, port = listener->port()] {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write("ping");
        socket.waitForBytesWritten(2000);
        // Bytes the listener's side never asks for: its close drains them.
        std::this_thread::sleep_for(50ms);
        socket.write("late");
        socket.waitForBytesWritten(2000);
        // While the client sleeps it reads nothing, so the large answer fills the buffers and
        // write_all has to wait partway through.
        std::this_thread::sleep_for(100ms);
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        // Picks up bytes that arrived together with the disconnect that ended the loop.
        answer += socket.readAll();
    });
    ASSERT_TRUE(listener->wait_for_connection(2s));
    const std::unique_ptr<TcpConnection> connection = listener->accept();
    ASSERT_TRUE(connection);
    QByteArray got;
    // TCP keeps no message borders, so even four bytes may come in pieces.
    while (got.size() < 4 && connection->wait_readable(2s))
        got += connection->read_available();
    EXPECT_EQ(got, QByteArray("ping"));
    EXPECT_TRUE(connection->write_all(QByteArray(ANSWER_BYTES, 'x'), 10s));
    // Closing with unread input can reset the connection and cost the client the rest of the
    // answer, so the size check below also depends on "late" being drained.
    connection->close_gracefully(5s);
    EXPECT_FALSE(connection->is_open());
    peer.join();
    EXPECT_EQ(answer.size(), ANSWER_BYTES);
}
