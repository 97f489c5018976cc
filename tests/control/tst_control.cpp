// What only the widget shows: its children and their first state, the
// layout at the design font and at a large one, mouse and keyboard on the
// lists, the find panel's keys, the message boxes, and the waits of the
// synchronous members (deletion, a new server, host input meanwhile).
#include <velmora/velmora.h>

#include "controltest.h"
#include "pageserver.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>


class TestControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsInTheDesignState();
    void layoutFollowsTheFont_data();
    void layoutFollowsTheFont();
    void mouseAndKeyboardDriveTheLists();
    void findPanelAnswersItsKeys();
    void commitFromTheButtonLeavesTheHostResponsive();
    void credentialsNeverShown();
    void waitsEndWhenTheControlGoes_data();
    void waitsEndWhenTheControlGoes();
    void newServerDuringAWaitWins();

private:
    bool loadInto(Velmora &control, PageServer &page, const Centers &nonSelected, const Centers &selected);
};

bool TestControl::loadInto(Velmora &control, PageServer &page, const Centers &nonSelected, const Centers &selected)
{
    page.answerGet({200, centerDocument(nonSelected, selected)});
    QSignalSpy loaded(&control, &Velmora::loaded);
    control.load(page.address());
    return control.isBusy() && loaded.wait(10000);
}

void TestControl::startsInTheDesignState()
{
    Velmora control;
    QFont designFont = control.font();
    designFont.setPointSize(8);
    control.setFont(designFont);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    QCOMPARE(enabled(control), QStringLiteral("000000"));
    QCOMPARE(child<QLabel>(control, "lblVersionNumber")->text(), QStringLiteral("Version Number: 3.0.2"));
    QCOMPARE(child<QLabel>(control, "lblAllVendors")->text(), QStringLiteral("Non Selected Active Centers:"));
    QCOMPARE(child<QAbstractButton>(control, "optList0")->text(), QStringLiteral("Non Selected Centers"));
    QVERIFY(child<QAbstractButton>(control, "optFind1")->isChecked());
    QVERIFY(!child<QAbstractButton>(control, "optFind1")->isEnabled());
    QVERIFY(child<QLineEdit>(control, "txtVendorName")->isReadOnly());
    QVERIFY(!child<QLineEdit>(control, "txtVendorID")->isEnabled());
    QVERIFY(!child<QProgressBar>(control, "prbLoad")->isVisible());
    QCOMPARE(list(control, 0)->accessibleName(), QStringLiteral("Non Selected Active Centers"));

    // Columns: ID, Name taking the rest, the hidden key; the design's places.
    QTreeView *left = list(control, 0);
    QTreeView *right = list(control, 1);
    QCOMPARE(left->header()->sectionSize(0), 53);
    QVERIFY(left->isColumnHidden(2));
    QCOMPARE(left->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QVERIFY(left->geometry().right() < child(control, "cmdAdd")->geometry().right());
    QVERIFY(child(control, "cmdAdd")->geometry().right() < right->geometry().left() + 4);
    QVERIFY(qAbs(left->mapTo(&control, QPoint()).y() - 24) <= 6);
    QVERIFY(qAbs(control.width() - 583) <= 6 && qAbs(control.height() - 348) <= 20);

    // The first focus goes past disabled and read-only widgets.
    QWidget *first = control.nextInFocusChain();
    while (first != &control && !(first->isEnabled() && first->focusPolicy() & Qt::TabFocus))
        first = first->nextInFocusChain();
    QCOMPARE(first, left);
}

void TestControl::layoutFollowsTheFont_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("design font") << 8;
    QTest::newRow("large font") << 20;
}

void TestControl::layoutFollowsTheFont()
{
    QFETCH(int, pointSize);
    Velmora control;
    QFont font = control.font();
    font.setPointSize(pointSize);
    control.setFont(font);
    QCOMPARE(control.font().pointSize(), pointSize);
    control.resize(control.minimumSizeHint());
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    // At the smallest size the layout allows, every caption fits.
    for (QAbstractButton *button : control.findChildren<QAbstractButton *>()) {
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(button->width() >= needed, qPrintable(button->objectName()));
    }
    for (QLabel *label : control.findChildren<QLabel *>())
        QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()), qPrintable(label->objectName()));
    if (pointSize > 8)
        QVERIFY(control.sizeHint().width() > 583);
}

void TestControl::mouseAndKeyboardDriveTheLists()
{
    PageServer page;
    Velmora control;
    control.show();
    QVERIFY(loadInto(control, page, {{"1", "A"}, {"2", "B"}, {"3", "C"}}, {{"9", "Z"}}));
    QTreeView *left = list(control, 0);
    QTreeView *right = list(control, 1);

    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, rowPoint(left, 0));
    QCOMPARE(enabled(control), QStringLiteral("100000"));
    QTest::mouseClick(left->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(left, 2));
    QCOMPARE(enabled(control), QStringLiteral("010000"));
    QTest::mouseDClick(left->viewport(), Qt::LeftButton, {}, rowPoint(left, 1));
    QCOMPARE(ids(right), QStringLiteral("2* 9"));
    QCOMPARE(right->model()->index(0, 0).data(Qt::UserRole + 1).toBool(), true);

    // The pop-up over the assigned list: right button, Menu key, Shift+F10.
    auto *menu = child<QMenu>(control, "mnuRemove");
    QTest::mouseClick(right->viewport(), Qt::RightButton, {}, rowPoint(right, 0));
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
    QTest::keyClick(right, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
    QTest::keyClick(right, Qt::Key_Menu);
    QTRY_VERIFY(menu->isVisible());
    child<QAction>(control, "mnuRemoveItems")->trigger();
    menu->hide();
    QCOMPARE(ids(left), QStringLiteral("1 2* 3"));

    // Enter moves, Delete removes, a header click sorts.
    left->setFocus();
    QTest::keyClick(left, Qt::Key_Return);
    QCOMPARE(ids(right), QStringLiteral("2* 9"));
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, rowPoint(right, 1));
    QTest::keyClick(right, Qt::Key_Delete);
    QCOMPARE(ids(left), QStringLiteral("1 3 9*"));
    QTest::mouseClick(left->header()->viewport(), Qt::LeftButton, {},
                      QPoint(left->header()->sectionViewportPosition(0) + 5, 5));
    QCOMPARE(ids(left), QStringLiteral("9* 3 1"));
    QCOMPARE(left->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(child<QPushButton>(control, "cmdCommit")->isEnabled());
}

void TestControl::findPanelAnswersItsKeys()
{
    PageServer page;
    Velmora control;
    control.show();
    QVERIFY(loadInto(control, page, {{"1", "Paint"}, {"42", "Weld"}}, {}));
    auto *idBox = child<QLineEdit>(control, "txtVendorID");
    QVERIFY(!idBox->isReadOnly());
    QTest::keyClicks(idBox, "42");
    QCOMPARE(enabled(control), QStringLiteral("000001"));
    QTest::keyClick(idBox, Qt::Key_Return);
    QCOMPARE(ids(list(control, 0)), QStringLiteral("1 42*"));
    QCOMPARE(QApplication::focusWidget(), list(control, 0));

    // Name mode empties and locks the ID box; a miss says so.
    QTest::mouseClick(child(control, "optFind0"), Qt::LeftButton);
    QCOMPARE(idBox->text(), QString());
    QVERIFY(idBox->isReadOnly() && idBox->focusPolicy() == Qt::NoFocus);
    QTest::keyClicks(child(control, "txtVendorName"), "drill");
    QTest::mouseClick(child(control, "cmdFind"), Qt::LeftButton);
    QMessageBox *box = messageBox(control);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Not found"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    box->accept();
}

void TestControl::commitFromTheButtonLeavesTheHostResponsive()
{
    PageServer page;
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *hostEdit = new QLineEdit(&host);
    auto *control = new Velmora(&host);
    layout->addWidget(hostEdit);
    layout->addWidget(control);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    control->setEmployeeID(QStringLiteral("12"));
    QVERIFY(loadInto(*control, page, {{"34", "A"}}, {}));
    QTest::mouseDClick(list(*control, 0)->viewport(), Qt::LeftButton, {}, rowPoint(list(*control, 0), 0));

    page.answerPost({200, "Saved.", "text/plain", 500});
    page.answerGet({200, centerDocument({}, {{"34", "A"}})});
    QSignalSpy busy(control, &Velmora::busyChanged);
    QSignalSpy committed(control, &Velmora::committed);
    QTest::mouseClick(child(*control, "cmdCommit"), Qt::LeftButton);
    QVERIFY(control->isBusy());
    QCOMPARE(enabled(*control), QStringLiteral("000000"));
    // The host takes input while the control waits; the control takes none.
    QTest::keyClicks(hostEdit, "abc");
    QCOMPARE(hostEdit->text(), QStringLiteral("abc"));
    QTest::keyClick(list(*control, 1), Qt::Key_Delete);
    QCOMPARE(ids(list(*control, 1)), QStringLiteral("34*"));

    // The answer comes first, then the reload.
    QVERIFY(committed.wait(10000));
    QCOMPARE(committed.first().first().toString(), QStringLiteral("Saved."));
    QMessageBox *box = messageBox(*control);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Velmora Cross Reference"));
    QVERIFY(control->isBusy());
    box->accept();
    QTRY_VERIFY(!control->isBusy());
    QCOMPARE(ids(list(*control, 1)), QStringLiteral("34"));
    QCOMPARE(page.requests().mid(1), (QStringList{
        "POST /Velmora.asp SQL=INSERT+INTO+CenterEmployeeCrossReference+%28EmployeeID%2CCenterID%2CRecordLastUpdated%29+"
        "VALUES+%2812%2C34%2CGETDATE%28%29+%29+&", "GET /Velmora.asp?EmployeeID=12"}));
    QCOMPARE(busy.size(), 2);
}

void TestControl::credentialsNeverShown()
{
    Velmora control;
    QSignalSpy failed(&control, &Velmora::loadFailed);
    control.setServerName(QStringLiteral("http://alice:s3cret@127.0.0.1:1"));
    QCOMPARE(failed.size(), 1);
    const QString reason = failed.first().first().toString();
    QVERIFY2(reason.contains(u"http://127.0.0.1:1/Velmora.asp") && !reason.contains(u"s3cret") && !reason.contains(u"alice"),
             qPrintable(reason));
    QCOMPARE(list(control, 0)->property("placeholderText").toString(), reason);
    QCOMPARE(control.serverName(), QStringLiteral("http://alice:s3cret@127.0.0.1:1"));
}

void TestControl::waitsEndWhenTheControlGoes_data()
{
    QTest::addColumn<bool>("saving");
    QTest::addColumn<bool>("parentGoes");
    QTest::addColumn<bool>("later");
    QTest::newRow("deleted during a load") << false << false << false;
    QTest::newRow("deleteLater during a load") << false << false << true;
    QTest::newRow("window deleted during a load") << false << true << false;
    QTest::newRow("deleted during a save") << true << false << false;
}

void TestControl::waitsEndWhenTheControlGoes()
{
    QFETCH(bool, saving);
    QFETCH(bool, parentGoes);
    QFETCH(bool, later);
    PageServer page;
    SilentServer silent;
    auto *window = new QWidget;
    auto *control = new Velmora(window);
    control->setTimeout(std::chrono::minutes(2));
    if (saving) {
        window->show();
        QVERIFY(loadInto(*control, page, {{"1", "A"}}, {}));
        QTest::mouseDClick(list(*control, 0)->viewport(), Qt::LeftButton, {}, rowPoint(list(*control, 0), 0));
        page.answerPost({200, "late", "text/plain", 3000});
    }
    QPointer<Velmora> alive(control);
    QTimer::singleShot(200, [=] {
        QWidget *doomed = parentGoes ? window : static_cast<QWidget *>(control);
        if (later)
            doomed->deleteLater();
        else
            delete doomed;
    });
    QElapsedTimer clock;
    clock.start();
    if (saving)
        control->SaveToDatabase();
    else
        control->setServerName(silent.address());
    QVERIFY(clock.elapsed() < 60000); // well before the time-out
    QTRY_VERIFY(!alive);
    if (!parentGoes)
        delete window;
}

void TestControl::newServerDuringAWaitWins()
{
    PageServer first;
    PageServer second;
    first.answerGet({200, centerDocument({{"1", "Old"}}, {}), "text/xml", 400});
    second.answerGet({200, centerDocument({{"2", "New"}}, {})});
    Velmora control;
    control.show();
    QSignalSpy loaded(&control, &Velmora::loaded);
    QTimer::singleShot(100, &control, [&] { control.setServerName(second.address()); });
    control.setServerName(first.address());
    QCOMPARE(ids(list(control, 0)), QStringLiteral("2"));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(control.serverName(), second.address());
    QTest::qWait(600); // the replaced answer arrives and is ignored
    QCOMPARE(ids(list(control, 0)), QStringLiteral("2"));

    // The next save goes to the server assigned last.
    control.setFocus();
    QTest::mouseDClick(list(control, 0)->viewport(), Qt::LeftButton, {}, rowPoint(list(control, 0), 0));
    second.answerPost({200, " "});
    control.SaveToDatabase();
    QCOMPARE(second.requests().size(), 2);
    QCOMPARE(first.requests().size(), 1);
}

QTEST_MAIN(TestControl)
#include "tst_control.moc"
