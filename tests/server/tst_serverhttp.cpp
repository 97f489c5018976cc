// velmora-server's page over real HTTP on 127.0.0.1, one row per answer the
// page gives: the document, a commit, and a refusal at each stage a request
// passes (path, method, authentication, declared length, content type, body
// time-out, form, statements, employee, centers). Every row also checks the
// database (changed only by an accepted commit) and the request's log line.
#include "servertexts.h"
#include "testdatabases.h"

#include <centerstore.h>
#include <credentials.h>
#include <httpserver.h>
#include <sampledata.h>

#include "core/centerdocument.h"

#include <QMutex>
#include <QTcpSocket>
#include <QTest>

using namespace VelmoraServerCore;

namespace {

const QByteArray Form = "Content-Type: application/x-www-form-urlencoded\r\n";
const QByteArray Operator = "Authorization: Basic " + QByteArray("operator:pa55word").toBase64() + "\r\n";

// Sends raw bytes and reads until the server closes (it serves one request
// per connection), for at most 15 seconds.
QByteArray exchange(int port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QByteArray all;
    socket.write(socket.waitForConnected(5000) ? request : QByteArray());
    for (int round = 0; round < 60 && socket.state() == QAbstractSocket::ConnectedState; ++round) {
        socket.waitForReadyRead(250);
        all += socket.readAll();
    }
    return all + socket.readAll();
}

} // namespace

class TestServerHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_inactive = std::find_if(SampleData::centers().cbegin(), SampleData::centers().cend(), [](const Center &c) { return !c.active; })->id;
        CenterStore store({m_databases.create(QStringLiteral("sqlite"))});
        CenterStore::Error error;
        CenterLists lists;
        QVERIFY2(store.ensureSchema(&error) && store.seedSample(&error) && store.centerLists(1, &lists, &error), qPrintable(error.message));
        m_free = lists.nonSelected.first().id;
        m_mine = lists.selected.first().id;
        QString reason;
        QVERIFY2(Credentials::addUser(m_dir.filePath(QStringLiteral("users")), QStringLiteral("operator"), "pa55word",
                                      &reason, 1000), qPrintable(reason));
    }

    void page_data()
    {
        QTest::addColumn<QByteArray>("head"); // request line and headers, without the length
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("declared"); // Content-Length; -1: the body's, -2: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected"); // in the answer's headers or body

        using namespace ServerTexts;
        const QByteArray post = "POST /Velmora.asp HTTP/1.1\r\n" + Form + Operator;
        const QByteArray get = "GET /Velmora.asp?EmployeeID=";
        const QByteArray valid = QByteArray::fromStdString(body({insert(1, m_free), remove(1, {m_mine})}));
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        row("document") << get + "1 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 200 << QByteArray("Content-Type: text/xml; charset=utf-8");
        row("document for a ServerName ending in /") << "GET //Velmora.asp?EmployeeID=1 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 200 << QByteArray("Cache-Control: no-store");
        row("commit") << post << valid << -1 << 200 << QByteArray("Saved for employee 1: 1 center added, 1 removed.");
        row("commit of exactly the body limit") << post << valid + QByteArray(4096 - valid.size(), '&') << -1 << 200 << QByteArray("1 center added");
        // Refused before the page.
        row("other path") << "GET /Velmora.aspx?EmployeeID=1 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 404 << QByteArray("serves /Velmora.asp only");
        row("other method") << "PUT /Velmora.asp HTTP/1.1\r\n" + Operator << valid << -1 << 405 << QByteArray("Allow: GET, HEAD, POST");
        row("no credentials") << QByteArray("GET /Velmora.asp?EmployeeID=1 HTTP/1.1\r\n") << QByteArray() << -2 << 401 << QByteArray("WWW-Authenticate: Basic realm=\"Velmora\"");
        row("wrong password on a commit") << "POST /Velmora.asp HTTP/1.1\r\n" + Form + "Authorization: Basic " + QByteArray("operator:wrong").toBase64() + "\r\n" << valid << -1 << 401 << QByteArray("WWW-Authenticate: Basic");
        row("declared length over the limit") << post << valid << 4097 << 413 << QByteArray("larger than the limit of 4096 bytes");
        row("over the limit, no 100 Continue first") << post + "Expect: 100-continue\r\n" << QByteArray() << 5000 << 413 << QByteArray("limit of 4096 bytes");
        row("chunked body over the limit, a commit after it") << "POST /Velmora.asp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + Form + Operator << "1388\r\n" + QByteArray(5000, '&') + "\r\n0\r\n\r\n" + post + "Content-Length: " + QByteArray::number(valid.size()) + "\r\n\r\n" + valid << -2 << 413 << QByteArray("limit of 4096 bytes");
        row("body stalled past the read time-out") << post << valid.left(5) << int(valid.size()) << 408 << QByteArray("did not arrive within 1 seconds");
        row("JSON") << "POST /Velmora.asp HTTP/1.1\r\nContent-Type: application/json\r\n" + Operator << valid << -1 << 415 << QByteArray("not \"application/json\"");
        row("multipart") << "POST /Velmora.asp HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n" + Operator << QByteArray("--x--\r\n") << -1 << 415 << QByteArray("must be application/x-www-form-urlencoded");
        row("form type in mixed case with a charset") << "POST /Velmora.asp HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-URLEncoded; charset=windows-1252\r\n" + Operator << valid << -1 << 200 << QByteArray("Saved");
        // Refused by the page.
        row("no EmployeeID") << "GET /Velmora.asp?Employee=1 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 400 << QByteArray("EmployeeID is missing");
        row("EmployeeID with a leading zero") << get + "01 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 400 << QByteArray("\"01\" is not a whole number as the control writes one: expected");
        row("EmployeeID twice") << get + "1&EmployeeID=2 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 400 << QByteArray("more than once");
        row("malformed escape in the query") << get + "%G1 HTTP/1.1\r\n" + Operator << QByteArray() << -2 << 400 << QByteArray("malformed percent escape in the query");
        row("too many fields") << post << valid + QByteArray("SQL=&").repeated(40000) << -1 << 413 << QByteArray("too many fields");
        row("malformed escape in field 3") << post << valid + "SQL=INSERT%2&" << -1 << 400 << "field 3 \"SQL\": malformed percent escape at byte " + QByteArray::number(valid.size() + 10) + " of the body";
        row("field 3 without =") << post << valid + "S%51L&" << -1 << 400 << QByteArray("field 3 \"SQL\": no '=' between name and value");
        row("statement refused in field 3") << post << valid + "SQL=DROP+TABLE+Center&" << -1 << 400 << QByteArray("SQL field 3: not one of the two");
        row("other field after a valid one") << post << valid + "Name\x01=x" << -1 << 400 << QByteArray("field 3 \"Name?\": only \"SQL\" fields are accepted");
        row("only separators") << post << QByteArray("&&") << -1 << 400 << QByteArray("the request holds no SQL field");
        row("employees differ between fields") << post << valid + QByteArray::fromStdString(body({insert(2, m_free)})) << -1 << 400 << QByteArray("SQL field 3: names employee 2, but field 1 names employee 1; one request changes one employee");
        row("employee 0") << post << QByteArray::fromStdString(body({insert(0, m_free)})) << -1 << 403 << QByteArray("employee 0 cannot be changed");
        row("inactive center in field 3") << post << valid + QByteArray::fromStdString(body({insert(1, m_inactive)})) << -1 << 409 << QStringLiteral("SQL field 3: center %1 is not an active center").arg(m_inactive).toUtf8();
    }

    void page()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, declared);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);

        const QString address = m_databases.create(QStringLiteral("sqlite"));
        CenterStore store({address});
        CenterStore::Error error;
        CenterLists before;
        QVERIFY2(store.ensureSchema(&error) && store.seedSample(&error) && store.centerLists(1, &before, &error), qPrintable(error.message));
        QMutex mutex;
        QStringList log;
        VelmoraServer::Options options;
        options.port = 0;
        options.database = address;
        options.credentialsFile = m_dir.filePath(QStringLiteral("users"));
        // Small, except for the row that sends more fields than any commit has.
        options.bodyLimit = body.size() > 100000 ? 1 << 20 : 4096;
        options.readTimeoutSeconds = 1;
        options.log = [&](const QString &line) { QMutexLocker lock(&mutex); log << line; };
        VelmoraServer server(options);
        QString reason;
        QVERIFY2(server.start(&reason), qPrintable(reason));

        const QByteArray length = declared == -2 ? QByteArray() : "Content-Length: " + QByteArray::number(declared == -1 ? body.size() : declared) + "\r\n";
        const QByteArray all = exchange(server.port(), head + "Host: 127.0.0.1\r\n" + length + "\r\n" + body);
        server.stop(); // every log line is written once the server has stopped
        const QByteArray answer = all.mid(all.indexOf("\r\n\r\n") + 4);
        QCOMPARE(all.mid(9, 3).toInt(), status);
        QVERIFY2(all.contains(expected) && all.count("Connection: close") == 1 && all.count("HTTP/1.1") == 1, all.left(600).constData());

        // The database changed exactly when a commit was accepted.
        CenterLists after;
        QVERIFY2(store.centerLists(1, &after, &error), qPrintable(error.message));
        const bool commit = status == 200 && head.startsWith("POST");
        QCOMPARE(after.selected.size(), before.selected.size());
        QCOMPARE(after.selected.first().id == before.selected.first().id, !commit || m_mine != before.selected.first().id);
        QCOMPARE(std::any_of(after.selected.cbegin(), after.selected.cend(), [&](const Center &c) { return c.id == m_free; }), commit);

        // A document is the control's, with every active center of employee 1.
        if (status == 200 && !commit) {
            VelmoraInternal::CenterDocument document;
            QVERIFY2(VelmoraInternal::CenterDocumentReader::read(answer, &document, &reason), qPrintable(reason));
            QCOMPARE(qsizetype(document.selected.size() + document.nonSelected.size()), before.selected.size() + before.nonSelected.size());
            QCOMPARE(document.selected.back().id + document.nonSelected.front().name, QString::number(before.selected.last().id) + before.nonSelected.first().name);
        }

        // One log line: the target with its query, the status, the body bytes
        // sent and, for a refusal, the reason.
        QCOMPARE(log.size(), 1);
        const QByteArray target = head.left(head.indexOf(" HTTP/1.1"));
        const QString line = QStringLiteral("\"%1\" %2 %3").arg(QString::fromLatin1(target)).arg(status).arg(answer.size());
        QVERIFY2(log.first().contains(line) && (status == 200 || log.first().contains(answer)), qPrintable(log.first() + QStringLiteral(" lacks ") + line));
        if (status == 200 || status == 401)
            QVERIFY2(log.first().contains(status == 200 ? u" operator \"" : u" - \""), qPrintable(log.first()));
    }

    void startRefused_data()
    {
        QTest::addColumn<QString>("database"); // empty: a fresh one, on the port of a running server
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("port in use") << QString() << QString() << "cannot listen on 127.0.0.1:%1: the port is in use";
        QTest::newRow("database directory missing") << m_dir.filePath(QStringLiteral("no/such.sqlite")) << QString() << "the directory " + m_dir.filePath(QStringLiteral("no")) + " does not exist";
        QTest::newRow("PostgreSQL not listening, password not shown") << "postgresql://velmora:secret@127.0.0.1:1/velmora?connect_timeout=2" << QString() << "cannot open the database postgresql://velmora:***@127.0.0.1:1/velmora";
        QTest::newRow("PostgreSQL URL that cannot be read") << "postgresql://velmora:secret@127.0.0.1:x/velmora" << QString() << "not a valid PostgreSQL URL (expected postgresql://";
        QTest::newRow("PostgreSQL URL without database") << "postgresql://velmora@127.0.0.1:5432" << QString() << "names no database";
        QTest::newRow("PostgreSQL schema not an identifier") << "postgresql://velmora@127.0.0.1/x?schema=a;b" << QString() << "schema \"a;b\" is not a plain identifier";
        QTest::newRow("credentials file missing") << QString() << m_dir.filePath(QStringLiteral("none")) << "cannot read the credentials file";
        QTest::newRow("credentials file without users") << QString() << m_dir.filePath(QStringLiteral("empty")) << "names no user";
    }

    void startRefused()
    {
        QFETCH(QString, database);
        QFETCH(QString, credentials);
        QFETCH(QString, reasonPart);
        QFile(m_dir.filePath(QStringLiteral("empty"))).open(QIODevice::WriteOnly);
        VelmoraServer::Options options;
        options.port = 0;
        options.database = m_databases.create(QStringLiteral("sqlite"));
        VelmoraServer first(options);
        QString reason;
        QVERIFY2(first.start(&reason), qPrintable(reason));
        options.port = database.isEmpty() && credentials.isEmpty() ? first.port() : 0;
        options.database = database.isEmpty() ? options.database : database;
        options.credentialsFile = credentials;
        VelmoraServer server(options);
        QVERIFY(!server.start(&reason) && !server.isRunning());
        QVERIFY2(reason.contains(reasonPart.contains(u"%1") ? reasonPart.arg(first.port()) : reasonPart) && !reason.contains(u"secret"), qPrintable(reason));
    }

private:
    TestDatabases m_databases;
    QTemporaryDir m_dir;
    qint32 m_free = 0; // active, not assigned to employee 1
    qint32 m_mine = 0; // assigned to employee 1
    qint32 m_inactive = 0;
};

QTEST_GUILESS_MAIN(TestServerHttp)
#include "tst_serverhttp.moc"
