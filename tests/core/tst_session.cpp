// The control's exchanges with the server page, without a window: what a
// load or a commit reports for each kind of answer, and a load asked for
// during a commit. Replaced loads and deletion during an exchange are
// tested through the control.
#include "core/session.h"
#include "pageserver.h"

#include <QSignalSpy>
#include <QtTest>

using namespace VelmoraInternal;

namespace {

// What a session reported: "loaded N/M", "load failed: ...", "committed: ...",
// "commit failed: ... | details".
struct Reports
{
    explicit Reports(Session &session)
    {
        QObject::connect(&session, &Session::loaded, &session, [this](const CenterDocument &d) {
            log.append(QStringLiteral("loaded %1/%2").arg(d.nonSelected.size()).arg(d.selected.size()));
        });
        QObject::connect(&session, &Session::loadFailed, &session, [this](const QString &r) { log.append("load failed: " + r); });
        QObject::connect(&session, &Session::committed, &session, [this](const QString &a) { log.append("committed: " + a); });
        QObject::connect(&session, &Session::commitFailed, &session,
                         [this](const QString &r, const QString &d) { log.append("commit failed: " + r + " | " + d); });
    }
    QStringList log;
};

bool waitIdle(Session &session)
{
    return QTest::qWaitFor([&] { return !session.isBusy(); }, 10000);
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsAnswerOrReason_data();
    void reportsAnswerOrReason();
    void loadAskedForDuringCommitFollowsIt();
};

void TestSession::reportsAnswerOrReason_data()
{
    QTest::addColumn<bool>("commit");     // a POST of "SQL=x+y&", else a GET
    QTest::addColumn<QString>("address"); // "" for the page server, "silent" for one that never answers
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // part of the report; %1 is the page server's address

    const QByteArray plain("text/plain");
    QTest::newRow("document") << false << "" << 200 << QByteArray("text/xml") << centerDocument({{"1", "A"}, {"2", "B"}}, {{"3", "C"}}) << "loaded 2/1";
    QTest::newRow("refusal in plain text is quoted") << false << "" << 403 << plain << QByteArray("employee 0 cannot be changed") << "answered HTTP 403 Forbidden. employee 0 cannot be changed";
    QTest::newRow("error page is not quoted") << false << "" << 500 << QByteArray("text/html") << QByteArray("<p>oops</p>") << "answered HTTP 500 Internal Server Error.";
    QTest::newRow("success without the document") << false << "" << 204 << QByteArray("text/xml") << QByteArray() << "answered HTTP 204";
    QTest::newRow("not a center document") << false << "" << 200 << QByteArray("text/xml") << QByteArray("<html/>") << "The center document has no counts element";
    QTest::newRow("nobody listening") << false << "http://127.0.0.1:1" << 0 << plain << QByteArray() << "The server at http://127.0.0.1:1/Velmora.asp?EmployeeID=7 could not be reached";
    QTest::newRow("not an address") << false << "intranet" << 0 << plain << QByteArray() << "The server address \"intranet/Velmora.asp?EmployeeID=7\" is not a valid URL.";
    QTest::newRow("credentials never shown") << false << "http://alice:s3cret@127.0.0.1:1" << 0 << plain << QByteArray() << "The server at http://127.0.0.1:1/Velmora.asp?EmployeeID=7 could not";
    QTest::newRow("silent server times out") << false << "silent" << 0 << plain << QByteArray() << "did not answer within 0.4 seconds.";
    QTest::newRow("saved") << true << "" << 200 << plain << QByteArray("Saved 1 change.") << "committed: Saved 1 change.";
    QTest::newRow("any 2xx") << true << "" << 201 << plain << QByteArray(" ") << "committed:  ";
    QTest::newRow("declared windows-1252") << true << "" << 200 << QByteArray("text/plain; charset=\"windows-1252\"") << QByteArray("Caf\xE9 \x80") << QStringLiteral("committed: Caf\u00E9 \u20AC");
    QTest::newRow("UTF-8 when valid") << true << "" << 200 << plain << QByteArray("Caf\xC3\xA9") << QStringLiteral("committed: Caf\u00E9");
    QTest::newRow("Windows-1252 when not") << true << "" << 200 << plain << QByteArray("Caf\xE9") << QStringLiteral("committed: Caf\u00E9");
    QTest::newRow("commit refused with the server's reason") << true << "" << 409 << plain << QByteArray(" center 5 is not active\n") << "commit failed: The server at %1/Velmora.asp answered HTTP 409 Conflict. | center 5 is not active";
    QTest::newRow("commit to a hidden password") << true << "http://bob:s3cret@127.0.0.1:1" << 0 << plain << QByteArray() << "commit failed: The server at http://127.0.0.1:1/Velmora.asp could not";
}

void TestSession::reportsAnswerOrReason()
{
    QFETCH(bool, commit);
    QFETCH(QString, address);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    PageServer page;
    SilentServer silent;
    page.answer(commit, {status, body, contentType});
    Session session;
    Reports reports(session);
    session.setTimeout(std::chrono::milliseconds(address == u"silent" ? 400 : 30000));
    const QString base = address.isEmpty() ? page.address() : address == u"silent" ? silent.address() : address;
    QSignalSpy busy(&session, &Session::busyChanged);
    if (commit) {
        QVERIFY(session.commit(base + QStringLiteral("/Velmora.asp"), "SQL=x+y&"));
        QVERIFY(session.isCommitting());
        QVERIFY(!session.commit(base + QStringLiteral("/Velmora.asp"), "SQL=second&"));
    } else {
        session.load(base + QStringLiteral("/Velmora.asp?EmployeeID=7"));
    }
    QVERIFY(session.isBusy());
    QVERIFY(waitIdle(session));
    QCOMPARE(reports.log.size(), 1);
    QVERIFY2(reports.log.first().contains(expected.contains(u"%1") ? expected.arg(page.address()) : expected), qPrintable(reports.log.first()));
    QVERIFY(!reports.log.first().contains(u"s3cret"));
    QCOMPARE(busy.size(), 2);
    if (address.isEmpty())
        QCOMPARE(page.requests(), QStringList{commit ? "POST /Velmora.asp SQL=x+y&" : "GET /Velmora.asp?EmployeeID=7"});
}

void TestSession::loadAskedForDuringCommitFollowsIt()
{
    PageServer page;
    page.answer(true, {200, "ok", "text/plain", 200});
    page.answer(false, {200, centerDocument({{"1", "A"}}, {})});
    Session session;
    Reports reports(session);
    QSignalSpy busy(&session, &Session::busyChanged);
    session.commit(page.address() + QStringLiteral("/Velmora.asp"), "SQL=1&");
    session.load(page.address() + QStringLiteral("/Velmora.asp?EmployeeID=3"));
    QVERIFY(waitIdle(session));
    QCOMPARE(reports.log, (QStringList{"committed: ok", "loaded 1/0"}));
    QCOMPARE(page.requests(), (QStringList{"POST /Velmora.asp SQL=1&", "GET /Velmora.asp?EmployeeID=3"}));
    QCOMPARE(busy.size(), 2); // busy from the commit until the load has reported
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
