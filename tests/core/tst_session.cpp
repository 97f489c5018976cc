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
    void loadReportsDocumentOrReason_data();
    void loadReportsDocumentOrReason();
    void commitReportsAnswerOrFailure_data();
    void commitReportsAnswerOrFailure();
    void loadAskedForDuringCommitFollowsIt();
};

void TestSession::loadReportsDocumentOrReason_data()
{
    QTest::addColumn<QString>("address"); // "" for the page server, "silent" for one that never answers
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QByteArray doc = centerDocument({{"1", "A"}, {"2", "B"}}, {{"3", "C"}});
    QTest::newRow("document") << "" << 200 << QByteArray("text/xml") << doc << "loaded 2/1";
    QTest::newRow("refusal in plain text is quoted")
        << "" << 403 << QByteArray("text/plain") << QByteArray("employee 0 cannot be changed")
        << "answered HTTP 403 Forbidden. employee 0 cannot be changed";
    QTest::newRow("error page is not quoted") << "" << 500 << QByteArray("text/html") << QByteArray("<p>oops</p>")
                                              << "answered HTTP 500 Internal Server Error.";
    QTest::newRow("success without the document") << "" << 204 << QByteArray("text/xml") << QByteArray() << "answered HTTP 204";
    QTest::newRow("not a center document") << "" << 200 << QByteArray("text/xml") << QByteArray("<html/>")
                                           << "The center document has no counts element";
    QTest::newRow("nobody listening") << "http://127.0.0.1:1" << 0 << QByteArray() << QByteArray()
                                      << "The server at http://127.0.0.1:1/Velmora.asp?EmployeeID=7 could not be reached";
    QTest::newRow("not an address") << "intranet" << 0 << QByteArray() << QByteArray()
                                    << "The server address \"intranet/Velmora.asp?EmployeeID=7\" is not a valid URL.";
    QTest::newRow("credentials never shown") << "http://alice:s3cret@127.0.0.1:1" << 0 << QByteArray() << QByteArray()
                                             << "The server at http://127.0.0.1:1/Velmora.asp?EmployeeID=7 could not";
    QTest::newRow("silent server times out") << "silent" << 0 << QByteArray() << QByteArray()
                                             << "did not answer within 0.4 seconds.";
}

void TestSession::loadReportsDocumentOrReason()
{
    QFETCH(QString, address);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    PageServer page;
    SilentServer silent;
    page.answerGet({status, body, contentType});
    Session session;
    Reports reports(session);
    session.setTimeout(std::chrono::milliseconds(address == u"silent" ? 400 : 30000));
    const QString base = address.isEmpty() ? page.address() : address == u"silent" ? silent.address() : address;
    QSignalSpy busy(&session, &Session::busyChanged);
    session.load(base + QStringLiteral("/Velmora.asp?EmployeeID=7"));
    QVERIFY(session.isBusy());
    QVERIFY(waitIdle(session));
    QCOMPARE(reports.log.size(), 1);
    QVERIFY2(reports.log.first().contains(expected), qPrintable(reports.log.first()));
    QVERIFY(!reports.log.first().contains(u"s3cret"));
    QCOMPARE(busy.size(), 2);
    if (address.isEmpty())
        QCOMPARE(page.requests(), QStringList{"GET /Velmora.asp?EmployeeID=7"});
}

void TestSession::commitReportsAnswerOrFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");

    QTest::newRow("saved") << 200 << QByteArray("text/plain") << QByteArray("Saved 1 change.") << "committed: Saved 1 change.";
    QTest::newRow("any 2xx") << 201 << QByteArray("text/plain") << QByteArray(" ") << "committed:  ";
    QTest::newRow("declared windows-1252") << 200 << QByteArray("text/plain; charset=\"windows-1252\"")
                                           << QByteArray("Caf\xE9 \x80") << QStringLiteral("committed: Caf\u00E9 \u20AC");
    QTest::newRow("UTF-8 when valid") << 200 << QByteArray("text/plain") << QByteArray("Caf\xC3\xA9")
                                      << QStringLiteral("committed: Caf\u00E9");
    QTest::newRow("Windows-1252 when not") << 200 << QByteArray("text/plain") << QByteArray("Caf\xE9")
                                           << QStringLiteral("committed: Caf\u00E9");
    QTest::newRow("refused with the server's reason") << 409 << QByteArray("text/plain")
                                                      << QByteArray(" center 5 is not active\n")
                                                      << "commit failed: The server at %1/Velmora.asp answered HTTP 409 Conflict. | center 5 is not active";
}

void TestSession::commitReportsAnswerOrFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);

    PageServer page;
    page.answerPost({status, answer, contentType});
    Session session;
    Reports reports(session);
    QVERIFY(session.commit(page.address() + QStringLiteral("/Velmora.asp"), "SQL=x+y&"));
    QVERIFY(session.isCommitting());
    QVERIFY(!session.commit(page.address() + QStringLiteral("/Velmora.asp"), "SQL=second&"));
    QVERIFY(waitIdle(session));
    QCOMPARE(reports.log, QStringList{expected.contains(u"%1") ? expected.arg(page.address()) : expected});
    QCOMPARE(page.requests(), QStringList{"POST /Velmora.asp SQL=x+y&"});
}

void TestSession::loadAskedForDuringCommitFollowsIt()
{
    PageServer page;
    page.answerPost({200, "ok", "text/plain", 200});
    page.answerGet({200, centerDocument({{"1", "A"}}, {})});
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
