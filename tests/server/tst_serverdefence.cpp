// velmora-server against clients that hold connections, guess passwords,
// flood it or send framing without end, on loopback: attackers connect
// from 127.0.0.2, the client that must still be served from 127.0.0.1.
// Every wait is bounded; the attackers' own deadlines are set far beyond
// the waits, so a client that is served was served while the attackers
// still held their connections, and a refusal came at once.
#include "rawclient.h"
#include "testdatabases.h"

#include <centerstore.h>
#include <credentials.h>
#include <httpserver.h>
#include <loginguard.h>
#include <tlscertificate.h>
#include <trustedproxies.h>
#include <workerpool.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

#include <cstdlib>
#include <future>
#include <memory>
#include <new>

// Allocations of failFrom bytes or more fail in this process (0: none), so
// that the server's own can be made to run out of memory.
static std::atomic<std::size_t> failFrom{0};

void *operator new(std::size_t size)
{
    const std::size_t limit = failFrom.load(std::memory_order_relaxed);
    void *memory = limit && size >= limit ? nullptr : std::malloc(size ? size : 1);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }

using namespace VelmoraServerCore;

namespace {

const QHostAddress Attacker(QStringLiteral("127.0.0.2"));
const QHostAddress Client(QStringLiteral("127.0.0.1"));
constexpr int AttackerCount = 24; // beyond the one worker and two network threads
const QByteArray Right = "Authorization: Basic b3BlcmF0b3I6cGE1NXdvcmQ=\r\n"; // operator:pa55word
const QByteArray Wrong = "Authorization: Basic b3BlcmF0b3I6d3Jvbmc=\r\n";     // operator:wrong
const QByteArray Post = "POST /Velmora.asp HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";

// One request from the address; the whole answer.
QByteArray request(const QHostAddress &from, int port, const QByteArray &extraHeaders = {}, bool tls = false)
{
    const QByteArray head = "GET /Velmora.asp?EmployeeID=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    return RawClient::exchange(from, port, head + extraHeaders + "\r\n", tls);
}

int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

} // namespace

class TestServerDefence : public QObject
{
    Q_OBJECT

    VelmoraServer::Options options(bool tls = false)
    {
        VelmoraServer::Options o;
        o.port = 0;
        o.database = m_database;
        o.threads = 1;
        o.handshakeTimeoutSeconds = o.idleTimeoutSeconds = o.headTimeoutSeconds = o.readTimeoutSeconds = 60;
        if (tls) {
            o.tlsCertificateFile = m_dir.filePath(QStringLiteral("cert.pem"));
            o.tlsKeyFile = m_dir.filePath(QStringLiteral("key.pem"));
        }
        return o;
    }

private slots:
    void initTestCase()
    {
        m_database = m_databases.create(QStringLiteral("sqlite"));
        QVERIFY(TestDatabases::putCenters(m_database, 3));
        QString reason;
        QVERIFY2(Credentials::addUser(m_dir.filePath(QStringLiteral("users")), QStringLiteral("operator"), "pa55word",
                                      &reason, 1000), qPrintable(reason));
        QVERIFY2(TlsCertificate::generate(QStringLiteral("127.0.0.1"))
                     .save(m_dir.filePath(QStringLiteral("cert.pem")), m_dir.filePath(QStringLiteral("key.pem")), &reason),
                 qPrintable(reason));
    }

    // The rows are in tables/: what each column holds is said at the top.
    void slowClientsDoNotDelayOthers_data() { TestTable::load(VELMORA_TABLES "/slow-clients.txt"); }

    void slowClientsDoNotDelayOthers()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, sent);
        VelmoraServer server(options(tls));
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        std::vector<std::unique_ptr<QSslSocket>> attackers;
        for (int i = 0; i < AttackerCount; ++i) {
            attackers.push_back(RawClient::connectFrom(Attacker, server.port(), false));
            QVERIFY(attackers.back()->waitForConnected(5000));
            attackers.back()->write(sent);
            attackers.back()->flush();
        }
        for (int round = 0; round < 3; ++round) {
            const QByteArray answer = request(Client, server.port(), {}, tls);
            QVERIFY2(statusOf(answer) == 200, answer.left(300).constData());
        }
        for (const auto &attacker : attackers) {
            attacker->waitForReadyRead(10);
            QVERIFY2(attacker->state() == QAbstractSocket::ConnectedState && attacker->bytesAvailable() == 0,
                     "an attacker's connection was answered or closed: the test proves nothing");
        }
    }

    // Connections held open from 127.0.0.2 up to its cap; then one more from
    // there and one from 127.0.0.1.
    void connectionCaps_data() { TestTable::load(VELMORA_TABLES "/connection-caps.txt"); }

    void connectionCaps()
    {
        QFETCH(int, perAddress);
        QFETCH(int, total);
        QFETCH(bool, trusted);
        QFETCH(bool, fourthServed);
        QFETCH(bool, clientServed);
        VelmoraServer::Options o = options();
        o.maxConnectionsPerAddress = perAddress;
        o.maxConnections = total;
        o.trustedProxies = trusted ? QStringList{Attacker.toString()} : QStringList();
        VelmoraServer server(o);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        std::vector<std::unique_ptr<QSslSocket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(RawClient::connectFrom(Attacker, server.port(), false));
            QVERIFY(held.back()->waitForConnected(5000));
        }
        QTest::qWait(200); // the server has taken them in
        QCOMPARE(statusOf(request(Attacker, server.port())), fourthServed ? 200 : 0);
        QCOMPARE(statusOf(request(Client, server.port())), clientServed ? 200 : 0);
        held.clear();
        // Closed connections give their places back.
        for (int round = 0; round < 50 && statusOf(request(Attacker, server.port())) != 200; ++round)
            QTest::qWait(50);
        QCOMPARE(statusOf(request(Attacker, server.port())), 200);
    }

    // Wrong passwords from 127.0.0.2 until it is refused without a check;
    // the right user elsewhere is unaffected, and the back-off ends.
    void loginBackoff()
    {
        VelmoraServer::Options o = options();
        o.credentialsFile = m_dir.filePath(QStringLiteral("users"));
        o.loginFailures = 3;
        o.loginBackoffSeconds = 1;
        VelmoraServer server(o);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(statusOf(request(Attacker, server.port(), Wrong)), 401);
        // Even the right password is not checked now.
        const QByteArray refused = request(Attacker, server.port(), Right);
        QVERIFY2(statusOf(refused) == 429 && refused.contains("Retry-After: 1\r\n"), refused.constData());
        QCOMPARE(statusOf(request(Client, server.port(), Right)), 200);
        QTest::qWait(1100);
        QCOMPARE(statusOf(request(Attacker, server.port(), Right)), 200);
        QCOMPARE(statusOf(request(Attacker, server.port(), Wrong)), 401);
    }

    // The guard on its own clock: when the back-off starts and ends, and
    // that checks still running count.
    void loginGuard_data() { TestTable::load(VELMORA_TABLES "/login-guard.txt"); }

    void loginGuard()
    {
        QFETCH(int, failures);
        QFETCH(int, running);
        QFETCH(int, secondsAfter);
        QFETCH(int, retryAfter);
        LoginGuard::TimePoint now{std::chrono::hours(1)};
        LoginGuard guard({3, std::chrono::seconds(10), 2}, [&] { return now; });
        const QString address = QStringLiteral("10.0.0.1");
        for (int i = 0; i < failures + running; ++i) {
            QCOMPARE(guard.begin(address), 0);
            if (i < failures)
                guard.finish(address, LoginGuard::Outcome::Failed);
        }
        QCOMPARE(guard.begin(QStringLiteral("10.0.0.2")), 0);
        now += std::chrono::seconds(secondsAfter);
        QCOMPARE(guard.begin(address), retryAfter);
    }

    // Behind a trusted proxy the guard counts, and the log names, the client
    // it forwards; another peer's X-Forwarded-For is ignored.
    void proxiedGuesses_data() { TestTable::load(VELMORA_TABLES "/proxied-guesses.txt"); }

    void proxiedGuesses()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, guessedAs);
        QFETCH(QByteArray, servedAs);
        QFETCH(int, status);
        QFETCH(QString, logged);
        VelmoraServer::Options o = options();
        o.credentialsFile = m_dir.filePath(QStringLiteral("users"));
        o.loginFailures = 2;
        o.trustedProxies = {Attacker.toString()};
        QMutex mutex;
        QStringList log;
        o.log = [&](const QString &line) { QMutexLocker lock(&mutex); log << line; };
        VelmoraServer server(o);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        const QHostAddress peer(from);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(statusOf(request(peer, server.port(), Wrong + "X-Forwarded-For: " + guessedAs + "\r\n")), 401);
        QCOMPARE(statusOf(request(peer, server.port(), Right + "X-Forwarded-For: " + servedAs + "\r\n")), status);
        server.stop();
        QVERIFY2(log.first().section(u' ', 1, 1) == logged, qPrintable(log.first()));
    }

    void trustedProxies_data() { TestTable::load(VELMORA_TABLES "/trusted-proxies.txt"); }

    void trustedProxies()
    {
        QFETCH(QStringList, trusted);
        QFETCH(QString, peer);
        QFETCH(QStringList, fields);
        QFETCH(QString, client);
        std::vector<std::string> texts;
        for (const QString &field : fields) {
            if (!field.isEmpty())
                texts.push_back(field.toStdString());
        }
        const std::vector<std::string_view> views(texts.cbegin(), texts.cend());
        TrustedProxies proxies;
        QString bad;
        QCOMPARE(proxies.setAddresses(trusted, &bad) ? proxies.client(peer, views) : QStringLiteral("refused ") + bad, client);
    }

    // Framing the server refuses as it arrives, from the attacker's address.
    void framingRefusedAtOnce_data() { TestTable::load(VELMORA_TABLES "/framing.txt"); }

    void framingRefusedAtOnce()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        VelmoraServer server(options());
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        QElapsedTimer clock;
        clock.start();
        const QByteArray answer = RawClient::exchange(Attacker, server.port(), sent);
        QVERIFY2(statusOf(answer) == status && answer.contains(expected), answer.constData());
        QVERIFY2(clock.elapsed() < 2000, "answered at a deadline, not at once");
    }

    // Bodies held at once stay within the budget, a body still arriving
    // included; its share comes back when its connection ends.
    void bodyBudget()
    {
        VelmoraServer::Options o = options();
        o.bodyLimit = o.bodyBudget = 4096;
        VelmoraServer server(o);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        auto held = RawClient::connectFrom(Attacker, server.port());
        QVERIFY(held->waitForConnected(5000));
        held->write(Post + "Content-Length: 4000\r\n\r\n" + QByteArray(3000, '&'));
        QVERIFY(held->waitForBytesWritten(5000));
        QTest::qWait(200); // the server has read it
        const QByteArray commit = Post + "Content-Length: 2000\r\n\r\n" + QByteArray(2000, '&');
        const QByteArray refused = RawClient::exchange(Client, server.port(), commit);
        QVERIFY2(statusOf(refused) == 503 && refused.contains("Retry-After: 1\r\n"), refused.constData());
        held.reset();
        for (int round = 0; round < 50 && statusOf(RawClient::exchange(Client, server.port(), commit)) != 400; ++round)
            QTest::qWait(50);
        QCOMPARE(statusOf(RawClient::exchange(Client, server.port(), commit)), 400);
    }

    // A body for which memory runs out ends its own request, not the server.
    void outOfMemory()
    {
        VelmoraServer server(options());
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        failFrom = 1 << 20;
        const QByteArray answer = RawClient::exchange(Attacker, server.port(), Post + "Content-Length: 2097152\r\n\r\n" + QByteArray(2 << 20, '&'));
        failFrom = 0;
        QVERIFY2(statusOf(answer) == 503, answer.constData());
        QCOMPARE(statusOf(request(Client, server.port())), 200);
    }

    // A full queue refuses at once, and the queued job still runs.
    void poolQueueBounded()
    {
        WorkerPool pool({m_database}, 1, 1);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> ran{0};
        std::promise<void> started;
        QVERIFY(pool.post([&](CenterStore &) { started.set_value(); released.wait(); ++ran; }));
        started.get_future().wait();
        QVERIFY(pool.post([&](CenterStore &) { ++ran; }));
        QVERIFY(!pool.post([&](CenterStore &) { ++ran; }));
        release.set_value();
        pool.stop();
        QCOMPARE(ran.load(), 2);
        QVERIFY(!pool.post([&](CenterStore &) { ++ran; }));
    }

private:
    TestDatabases m_databases;
    QTemporaryDir m_dir;
    QString m_database;
};

QTEST_GUILESS_MAIN(TestServerDefence)
#include "tst_serverdefence.moc"
