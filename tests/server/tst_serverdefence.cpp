// velmora-server against clients that hold connections, guess passwords,
// flood it or send framing without end, on loopback: attackers connect
// from 127.0.0.2, the client that must still be served from 127.0.0.1.
// Every wait is bounded; the attackers' own deadlines are set far beyond
// the waits, so a client that is served was served while the attackers
// still held their connections, and a refusal came at once.
#include "rawclient.h"
#include "servertexts.h"
#include "testdatabases.h"
#include "testlines.h"

#include "store/centerstore.h"
#include "auth/credentials.h"
#include "testserver.h"
#include "auth/loginguard.h"
#include "progressmonitor.h"
#include "http/tlscertificate.h"
#include "http/trustedproxies.h"
#include "store/workerpool.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlQuery>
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

QByteArray commitOf(qint32 employee, qint32 center)
{
    const std::string body = ServerTexts::body({ServerTexts::insert(employee, center)});
    return QByteArray::fromStdString("POST /Velmora.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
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
        TestServer server(options(tls));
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
        TestServer server(o);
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
    // Meanwhile the server reports itself alive every heartbeat.
    void loginBackoff()
    {
        VelmoraServer::Options o = options();
        o.credentialsFile = m_dir.filePath(QStringLiteral("users"));
        o.loginFailures = 3;
        o.loginBackoffSeconds = 1;
        std::atomic<int> alive{0};
        o.heartbeat = std::chrono::milliseconds(100);
        o.alive = [&alive] { ++alive; };
        TestServer server(o);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(statusOf(request(Attacker, server.port(), Wrong)), 401);
        // Even the right password is not checked now.
        const QByteArray refused = request(Attacker, server.port(), Right);
        QVERIFY2(statusOf(refused) == 429 && refused.contains("Retry-After: 1\r\n"), refused.constData());
        QCOMPARE(statusOf(request(Client, server.port(), Right)), 200);
        // Verified now, the pair is remembered: it needs no check, so no back-off holds it.
        QCOMPARE(statusOf(request(Attacker, server.port(), Right)), 200);
        QTest::qWait(1100);
        QCOMPARE(statusOf(request(Attacker, server.port(), Right)), 200);
        QCOMPARE(statusOf(request(Attacker, server.port(), Wrong)), 401);
        QVERIFY2(alive >= 5, qPrintable(QString::number(alive)));
    }

    // A forgotten transaction holds a center's row lock, later the whole
    // table of assignments (PostgreSQL): documents are served and commits that wait for the
    // lock are answered "nothing was changed" while it is still held; a
    // commit whose client has left is dropped before it runs; a health
    // check gets 503 while the table is locked.
    void stalledDatabase()
    {
        if (!TestDatabases::require(QStringLiteral("postgresql")))
            return;
        VelmoraServer::Options o = options();
        o.database = m_databases.create(QStringLiteral("postgresql"));
        QVERIFY(TestDatabases::putCenters(o.database, 3));
        o.threads = 2;
        o.readThreads = 1;
        o.dbTimeoutSeconds = 2;
        TestServer server(o);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        QSqlQuery admin(TestDatabases::connect(o.database, QStringLiteral("admin")));
        const auto release = qScopeGuard([&admin] { admin.exec(QStringLiteral("ROLLBACK")); }); // also when a check fails
        QVERIFY(admin.exec(QStringLiteral("BEGIN")) && admin.exec(QStringLiteral(R"(SELECT 1 FROM "Center" WHERE "ID" = 1 FOR UPDATE)")));
        const auto post = [port = server.port()](qint32 employee, qint32 center) {
            return std::async(std::launch::async, [=] { return RawClient::exchange(Client, port, commitOf(employee, center)); });
        };
        std::vector<std::future<QByteArray>> waiting;
        for (qint32 e = 1; e <= 2; ++e)
            waiting.push_back(post(e, 1));
        auto document = std::async(std::launch::async, [port = server.port()] { return request(Client, port); });
        QVERIFY(document.wait_for(std::chrono::seconds(1)) == std::future_status::ready && statusOf(document.get()) == 200);
        QTest::qWait(1000);
        waiting.push_back(post(3, 1)); // its turn comes at 2 s, with 1 s of its own left
        for (int i = 0; i < 3; ++i) {
            const auto within = std::chrono::milliseconds(i < 2 ? 3000 : 1500); // 3.5 s: half-way to the full wait
            QVERIFY2(waiting[i].wait_for(within) == std::future_status::ready && waiting[i].get().contains("nothing was changed"), "no 503 within the deadline");
        }
        auto held = post(4, 1);
        QTest::qWait(300); // it waits for the lock on the one commit worker
        const auto gone = RawClient::connectFrom(Attacker, server.port());
        QVERIFY(gone->waitForConnected(5000) && gone->write(commitOf(5, 2)) > 0 && gone->waitForBytesWritten(5000));
        gone->disconnectFromHost();
        auto present = post(6, 3);
        QTest::qWait(300);
        QVERIFY(admin.exec(QStringLiteral("ROLLBACK")));
        const QStringList served{QStringLiteral("held %1").arg(statusOf(held.get())),
                                 QStringLiteral("present %1").arg(statusOf(present.get()))};
        COMPARE_LINES(served, (QStringList{QStringLiteral("held 200"), QStringLiteral("present 200")}));
        QCOMPARE(TestDatabases::assigned(o.database, 5), QList<qint32>{});
        const QByteArray healthCheck = "HEAD /Velmora.asp?EmployeeID=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QVERIFY(admin.exec(QStringLiteral("BEGIN")) && admin.exec(QStringLiteral(R"(LOCK TABLE "CenterEmployeeCrossReference")")));
        auto check = std::async(std::launch::async, [&] { return RawClient::exchange(Client, server.port(), healthCheck); });
        QVERIFY(check.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready && statusOf(check.get()) == 503);
        QVERIFY(admin.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(statusOf(RawClient::exchange(Client, server.port(), healthCheck)), 200);
    }

    // The guard and the watchdog's progress rule on their own clocks.
    void loginGuard_data() { TestTable::load(VELMORA_TABLES "/login-guard.txt"); }

    void loginGuard()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(int, retryAfter);
        LoginGuard::TimePoint now{std::chrono::hours(1)};
        LoginGuard guard({3, std::chrono::seconds(10), 6}, [&] { return now; });
        for (const QString &event : events) {
            const QStringList w = event.split(u' ');
            now += std::chrono::seconds(w[0] == u"wait" ? w[1].toInt() : 0);
            for (int i = 0; w[0] == u"spray" && i < w[1].toInt(); ++i) {
                const QString from = QStringLiteral("10.9.0.%1").arg(i);
                if (guard.begin(from, from).seconds == 0)
                    guard.finish(from, from, LoginGuard::Outcome::Failed);
            }
            for (int i = 0; w.size() > 2 && i < (w.size() > 3 ? w[3].toInt() : 1); ++i) {
                QCOMPARE(guard.begin(w[1], w[2]).seconds, 0);
                if (w[0] != u"run")
                    guard.finish(w[1], w[2], w[0] == u"ok" ? LoginGuard::Outcome::Succeeded : LoginGuard::Outcome::Failed);
            }
        }
        QCOMPARE(guard.begin(address, user).seconds, retryAfter);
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
        TestServer server(o);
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
        TestServer server(options());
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
        TestServer server(o);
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
        TestServer server(options());
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));
        failFrom = 1 << 20;
        const QByteArray answer = RawClient::exchange(Attacker, server.port(), Post + "Content-Length: 2097152\r\n\r\n" + QByteArray(2 << 20, '&'));
        failFrom = 0;
        QVERIFY2(statusOf(answer) == 503, answer.constData());
        QCOMPARE(statusOf(request(Client, server.port())), 200);
    }

    void progress_data() { TestTable::load(VELMORA_TABLES "/progress.txt"); }

    void progress()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, healthy);
        ProgressMonitor::TimePoint now{std::chrono::hours(1)};
        ProgressMonitor monitor(2, 2, std::chrono::seconds(10), [&] { return now; });
        for (const QString &event : events) {
            const auto [verb, n] = std::pair(event.section(u' ', 0, 0), event.section(u' ', 1).toInt());
            verb == u"tick" ? monitor.ticked(n) : verb == u"start" ? monitor.jobStarted(n) : verb == u"end" ? monitor.jobEnded(n)
                : verb == u"look" ? void(monitor.healthy()) : void(now += std::chrono::seconds(n));
        }
        QCOMPARE(monitor.healthy(), healthy);
    }

    // Reads keep a worker while the other waits on a commit; each lane's
    // queue and each address's share are bounded; stopping runs what waits.
    void poolLanesAndShares()
    {
        using Lane = WorkerPool::Lane;
        using Posted = WorkerPool::Posted;
        WorkerPool pool({m_database}, {2, 1, 1, 1});
        std::promise<void> release, started, read;
        std::atomic<int> ran{0};
        const auto count = [&](CenterStore &) { ++ran; };
        QCOMPARE(pool.post(Lane::Commit, "a", [&, held = release.get_future().share()](CenterStore &) { started.set_value(); held.wait(); ++ran; }), Posted::Queued);
        QCOMPARE(pool.post(Lane::Read, "b", [&](CenterStore &) { started.get_future().wait(); read.set_value(); }), Posted::Queued);
        QVERIFY(read.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QCOMPARE(pool.post(Lane::Commit, "b", count), Posted::Queued);
        QCOMPARE(pool.post(Lane::Commit, "c", count), Posted::QueueFull);
        QCOMPARE(pool.post(Lane::Read, "b", count), Posted::AddressShareFull);
        release.set_value();
        pool.stop();
        QCOMPARE(ran.load(), 2);
        QCOMPARE(pool.post(Lane::Read, "c", count), Posted::Stopping);
    }

private:
    TestDatabases m_databases;
    QTemporaryDir m_dir;
    QString m_database;
};

QTEST_GUILESS_MAIN(TestServerDefence)
#include "tst_serverdefence.moc"
