// The texts a commit is made of: center keys and their markers, the form
// encoding on the Windows-1252 code page (rows in keys.txt and fields.txt), the statements
// and the body.
#include "core/centerid.h"
#include "core/centerkey.h"
#include "core/centerlistmodel.h"
#include "core/changeset.h"
#include "core/limits.h"
#include "core/maskedaddress.h"
#include "core/uilanguage.h"
#include "core/urlencoder.h"
#include "testtable.h"

#include <QtTest>

using namespace VelmoraInternal;
using namespace Qt::Literals::StringLiterals;

class TestText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choosesTheCatalogue_data();
    void choosesTheCatalogue();
    void formatsAndMarksKeys_data();
    void formatsAndMarksKeys();
    void encodesFormFields_data();
    void encodesFormFields();
    void buildsStatementsFromMarkedItems_data();
    void buildsStatementsFromMarkedItems();
    void masksPasswordsInAddresses_data();
    void masksPasswordsInAddresses();
    void refusesMoreStatementsThanOneSaveSends_data();
    void refusesMoreStatementsThanOneSaveSends();
};

void TestText::formatsAndMarksKeys_data()
{
    TestTable::load(VELMORA_TABLES "/keys.txt");
}

void TestText::formatsAndMarksKeys()
{
    QFETCH(QString, id);
    QFETCH(bool, wholeNumber);
    QFETCH(QString, key);
    QFETCH(QString, movedFromUnmarked);

    QCOMPARE(isDecimalWholeNumber(id), wholeNumber);
    // A row keeps its ID as a number: the text comes back as it was read,
    // and IDs are equal exactly when their texts are.
    const CenterId parsed = CenterId::fromText(id);
    QCOMPARE(parsed.isValid(), wholeNumber);
    QCOMPARE(parsed.text(), wholeNumber ? id : QString());
    QCOMPARE(parsed == CenterId::fromText(key), !wholeNumber || id == key);
    QCOMPARE(formatKey(id), key);
    QCOMPARE(keyOf(id, movedMarker(QChar(), InsertMarker)), movedFromUnmarked);
    QCOMPARE(keyOrderOf(id, InsertMarker), orderOf(movedFromUnmarked));
    // A marked key is not numeric, and moving back drops the marker.
    QCOMPARE(movedMarker(InsertMarker, DeleteMarker), QChar());
    if (wholeNumber) {
        QVERIFY(isNumericKey(key));
        QVERIFY(!isNumericKey(key + DeleteMarker));
    }
    // Where both order numbers exist and differ they order the texts; equal
    // ones are equal texts, unless both are longer than sixteen units.
    const QStringList others = {u"000007"_s, u"000007D"_s, u"-000007"_s, u"123456N"_s, u"1234567"_s,
                                u"999999999999999999"_s, u"9999999999999999999N"_s, u"-"_s, u""_s};
    for (const QString &a : {key, QString(key + DeleteMarker), movedFromUnmarked}) {
        for (const QString &b : others) {
            const quint64 x = orderOf(a), y = orderOf(b);
            if (x == NoOrder || y == NoOrder)
                continue;
            if (x != y)
                QVERIFY2((x < y) == (a < b), qPrintable(a + u" / "_s + b));
            else
                QVERIFY2(a == b || (a.size() > 16 && b.size() > 16), qPrintable(a + u" / "_s + b));
        }
    }
}

void TestText::encodesFormFields_data()
{
    TestTable::load(VELMORA_TABLES "/fields.txt");
}

void TestText::encodesFormFields()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);

    QCOMPARE(urlEncode(text), encoded);
    QByteArray appended("SQL=");
    appendUrlEncoded(appended, text);
    QCOMPARE(appended, "SQL=" + encoded);
}

namespace {

// A list of "ID" or "ID" + marker texts; the marker makes the row pending.
std::unique_ptr<CenterListModel> listOf(const QStringList &items)
{
    std::vector<CenterItem> rows;
    for (const QString &item : items) {
        const bool marked = !item.back().isDigit();
        rows.emplace_back(CenterId::fromText(marked ? item.chopped(1) : item), QString(), marked ? item.back() : QChar());
    }
    auto list = std::make_unique<CenterListModel>();
    list->reset(std::move(rows));
    return list;
}

// n rows with the IDs 1 to n, all carrying marker.
QStringList marked(int n, QChar marker)
{
    QStringList items;
    for (int id = 1; id <= n; ++id)
        items.append(QString::number(id) + marker);
    return items;
}

} // namespace

void TestText::buildsStatementsFromMarkedItems_data()
{
    QTest::addColumn<qint32>("employee");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("nonSelected");
    QTest::addColumn<QByteArray>("body");

    const QByteArray insert12_34 = "SQL=INSERT+INTO+CenterEmployeeCrossReference+%28EmployeeID%2CCenterID%2C"
                                   "RecordLastUpdated%29+VALUES+%2812%2C34%2CGETDATE%28%29+%29+&";
    QTest::newRow("nothing marked sends nothing") << 12 << QStringList{"34"} << QStringList{"5"} << QByteArray();
    QTest::newRow("one insert") << 12 << QStringList{"1", "34N"} << QStringList{} << insert12_34;
    QTest::newRow("insert then one delete in list order")
        << 12 << QStringList{"34N"} << QStringList{"5D", "6", "7D"}
        << insert12_34 + "SQL=DELETE+FROM+CenterEmployeeCrossReference+WHERE+EmployeeID%3D12+AND+CenterID+IN%285%2C7%29&";
    QTest::newRow("the list decides, not the letter")
        << -3 << QStringList{"9D"} << QStringList{"8N"}
        << QByteArray("SQL=INSERT+INTO+CenterEmployeeCrossReference+%28EmployeeID%2CCenterID%2CRecordLastUpdated%29"
                      "+VALUES+%28-3%2C9%2CGETDATE%28%29+%29+&SQL=DELETE+FROM+CenterEmployeeCrossReference+WHERE+"
                      "EmployeeID%3D-3+AND+CenterID+IN%288%29&");
}

void TestText::buildsStatementsFromMarkedItems()
{
    QFETCH(qint32, employee);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, nonSelected);
    QFETCH(QByteArray, body);

    QStringList statements;
    QVERIFY(ChangeSet::buildStatements(employee, *listOf(selected), *listOf(nonSelected), &statements));
    QCOMPARE(ChangeSet::formBody(statements), body);
}

void TestText::refusesMoreStatementsThanOneSaveSends_data()
{
    QTest::addColumn<int>("inserts");
    QTest::addColumn<int>("deletes");
    QTest::addColumn<bool>("sent");
    QTest::newRow("as many inserts as a list holds") << MaxCenters << 0 << true;
    QTest::newRow("one insert more") << MaxCenters + 1 << 0 << false;
    QTest::newRow("a delete after the most inserts") << MaxCenters << 1 << false;
    QTest::newRow("a delete after one insert fewer") << MaxCenters - 1 << 2 << true;
}

void TestText::refusesMoreStatementsThanOneSaveSends()
{
    QFETCH(int, inserts);
    QFETCH(int, deletes);
    QFETCH(bool, sent);
    QStringList statements{u"left over"_s};
    QCOMPARE(ChangeSet::buildStatements(1, *listOf(marked(inserts, InsertMarker)), *listOf(marked(deletes, DeleteMarker)),
                                        &statements), sent);
    QCOMPARE(statements.size(), sent ? inserts + (deletes > 0) : 0);
    if (sent && deletes > 0)
        QCOMPARE(statements.last(), u"DELETE FROM CenterEmployeeCrossReference WHERE EmployeeID=1 AND CenterID IN(1,2)"_s);
}

void TestText::masksPasswordsInAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const auto row = [](const char *name, const QString &text, const QString &shown) { QTest::newRow(name) << text << shown; };
    row("user and password", u"http://bob:s3cret@127.0.0.1:1/Velmora.asp"_s, u"http://bob:***@127.0.0.1:1/Velmora.asp"_s);
    row("percent-encoded password", u"https://bob:s%40c@h"_s, u"https://bob:***@h"_s);
    row("raw '@' in the password", u"http://bob:p@ss@h:8/x?y=z@w"_s, u"http://bob:***@h:8/x?y=z@w"_s);
    row("user without password", u"http://alice@h/x"_s, u"http://alice@h/x"_s);
    row("port, no user", u"http://h:8080/x@y"_s, u"http://h:8080/x@y"_s);
    row("query password", u"postgresql://u@h/db?password=secret&schema=s"_s, u"postgresql://u@h/db?password=***&schema=s"_s);
    row("query password in capitals, second item", u"postgres://u:a@h/db?sslmode=require&PassWord=b#f"_s,
        u"postgres://u:***@h/db?sslmode=require&PassWord=***#f"_s);
    row("item only ending in password", u"postgresql://h/db?mypassword=x"_s, u"postgresql://h/db?mypassword=x"_s);
    row("keywords of a connection string", u"host=h password=p user=u"_s, u"host=h password=*** user=u"_s);
    row("addresses quoted in a message", u"Error transferring http://a:b@h/x - see ftp://c:d@e"_s,
        u"Error transferring http://a:***@h/x - see ftp://c:***@e"_s);
    row("file path", u"/var/lib/velmora/centers.sqlite"_s, u"/var/lib/velmora/centers.sqlite"_s);
}

void TestText::masksPasswordsInAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(maskedAddress(text), shown);
}

void TestText::choosesTheCatalogue_data()
{
    // The operator's languages as LANGUAGE lists them; the catalogues there are.
    QTest::addColumn<QString>("languages");
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("en_US:de, English first") << "en_US:de" << "";
    QTest::newRow("de_DE") << "de_DE" << "de";
    QTest::newRow("fr:de, no French catalogue") << "fr:de" << "de";
    QTest::newRow("fr alone") << "fr" << "";
    QTest::newRow("C") << "C" << "";
    QTest::newRow("the plain catalogue for a region without one") << "de_AT:en" << "de";
}

void TestText::choosesTheCatalogue()
{
    QFETCH(QString, languages);
    QFETCH(QString, catalogue);
    QStringList uiLanguages;
    for (const QString &name : languages.split(u':'))
        uiLanguages += QLocale(name).uiLanguages();
    QCOMPARE(catalogueFor(uiLanguages, {QStringLiteral("de"), QStringLiteral("nl")}), catalogue);
}

QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
