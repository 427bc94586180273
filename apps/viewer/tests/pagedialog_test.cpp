// The new-page dialog: building a chain from the catalogue and the checks of what the user typed.
#include "pagedialog.h"
#include "testtypes.h"
#include "viewerwindow.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Two channel descriptions handed to every PageDialog here. Picking index 1 in the channel box
// makes the built page's channel come out as 1.
const QStringList channels = {QStringLiteral("0: Topography"), QStringLiteral("1: Sine (Signals)")};

// Selects chain row `row` first and only then fills the option table, because the test reads the
// pairs back from the entry at that row. That is how the head filter ends up with "fftsizemax"
// below. Each pair becomes one table row, with the key in column 0 and the value in column 1.
void setOptions(PageDialog& d, int row, const QList<QPair<QString, QString>>& pairs)
{
    d.chainList()->setCurrentRow(row);
    QTableWidget* t = d.optionTable();
    // Setting the row count to the number of pairs drops any rows left over. An empty list leaves
    // the table with no rows at all.
    t->setRowCount(pairs.size());
    for (int r = 0; r < pairs.size(); ++r) {
        // The table takes ownership of each new item, so nothing here deletes them.
        t->setItem(r, 0, new QTableWidgetItem(pairs.at(r).first));
        t->setItem(r, 1, new QTableWidgetItem(pairs.at(r).second));
    }
}

} // namespace

TEST(PageDialog, BuildsTheChainFromTheCatalogue)
{
    // The third argument lists page names already in use; the "name in use" case below shows that
    // "Scan" is refused as a new page name.
    PageDialog d(nullptr, channels, {QStringLiteral("Scan")});
    EXPECT_EQ(d.channelBox()->count(), 2);
    EXPECT_EQ(d.channelBox()->itemText(1), channels.at(1));
    // Every catalogue type is offered once, with its description shown when selected.
    EXPECT_EQ(d.catalogueList()->count(), LayoutFile::knownTypes().size());
    // The match is exact, and the assert of one hit also checks that the catalogue offers this
    // type only once.
    const auto fft = d.catalogueList()->findItems(QStringLiteral("FFT Data Filter"), Qt::MatchExactly);
    ASSERT_EQ(fft.size(), 1);
    d.catalogueList()->setCurrentItem(fft.first());
    EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("TypeDescription"))
                    ->text()
                    .contains(QStringLiteral("Fast Fourier Transformation")));

    // The spaces around the name are trimmed away, so page() returns "Spectrum 2".
    d.nameEdit()->setText(QStringLiteral("  Spectrum 2 "));
    d.channelBox()->setCurrentIndex(1);
    // After these three calls the chain reads Line Display 2 (row 0), FFT Data Filter (row 1),
    // Text Display (row 2).
    d.addType(QStringLiteral("Line Display 2"));
    d.addType(QStringLiteral("FFT Data Filter"));
    d.addType(QStringLiteral("Text Display"));
    // Move the filter to the head, drop the text display.
    d.chainList()->setCurrentRow(1);
    // Buttons are found by their caption; every button with another caption is skipped.
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->text() == QLatin1String("Up"))
            b->click();
    }
    // The last row (2) is Text Display; removing it leaves two entries, with the filter at the
    // head.
    d.chainList()->setCurrentRow(d.chainList()->count() - 1);
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->text() == QLatin1String("Remove"))
            b->click();
    }
    setOptions(d, 0, {{QStringLiteral("fftsizemax"), QStringLiteral("4096")}});
    // On failure, both the chain message and the option message are printed, whichever one holds
    // the fault.
    ASSERT_TRUE(d.validate()) << qPrintable(d.chainMessage()->text() + d.optionMessage()->text());
    const PageLayout p = d.page();
    EXPECT_EQ(p.name, QStringLiteral("Spectrum 2"));
    EXPECT_EQ(p.channel, 1);
    ASSERT_EQ(p.chain.size(), 2);
    EXPECT_EQ(p.chain.at(0).type, QStringLiteral("FFT Data Filter"));
    EXPECT_EQ(p.chain.at(1).type, QStringLiteral("Line Display 2"));
    EXPECT_EQ(p.chain.at(0).keys, QStringList{QStringLiteral("fftsizemax")});
    EXPECT_EQ(p.chain.at(0).values, QStringList{QStringLiteral("4096")});
    // The expected instance name is built from the trimmed page name, so it relies on the trimming
    // checked above.
    EXPECT_EQ(p.chain.at(1).name, QStringLiteral("Spectrum 2_1")); // unique instance names by default
}

TEST(PageDialog, ShowsEachFaultBesideItsField)
{
    // Each fault field holds a piece of text the matching label must contain. An empty string
    // means that label must stay empty.
    struct Case
    {
        const char* what;
        QString name;
        QStringList types;
        QList<QPair<QString, QString>> headOptions;
        const char* nameFault;
        const char* chainFault;
        const char* optionFault;
    };
    // Each case breaks a single rule. For example, "ends in a filter" puts Line Display 2 before
    // FFT Data Filter, so the last entry is a filter and the chain message names it.
    const Case cases[] = {
        {"empty name", QStringLiteral(" "), {QStringLiteral("Line Display 2")}, {}, "needs a name", "", ""},
        {"name in use", QStringLiteral("Scan"), {QStringLiteral("Line Display 2")}, {}, "Another page", "", ""},
        {"empty chain", QStringLiteral("P"), {}, {}, "", "chain is empty", ""},
        {"ends in a filter",
         QStringLiteral("P"),
         {QStringLiteral("Line Display 2"), QStringLiteral("FFT Data Filter")},
         {},
         "",
         "ends in \"FFT Data Filter\", which shows nothing",
         ""},
        {"option that does not parse",
         QStringLiteral("P"),
         {QStringLiteral("FFT Data Filter"), QStringLiteral("Line Display 2")},
         {{QStringLiteral("RangeXEndHz"), QStringLiteral("fast")}},
         "",
         "",
         "\"fast\""},
        {"option without a key",
         QStringLiteral("P"),
         {QStringLiteral("FFT Data Filter"), QStringLiteral("Line Display 2")},
         {{QString(), QStringLiteral("1")}},
         "",
         "",
         "has no key"},
    };
    // A fresh dialog for each case, so no message from an earlier case carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageDialog d(nullptr, channels, {QStringLiteral("Scan")});
        d.nameEdit()->setText(c.name);
        for (const QString& t : c.types)
            d.addType(t);
        // Options are set only on row 0, the head of the chain, which is the FFT filter in the two
        // option cases.
        if (!c.headOptions.isEmpty())
            setOptions(d, 0, c.headOptions);
        // accept() runs the checks. A fault leaves the result short of Accepted, and the dialog
        // stays open.
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted);
        // Pairs each of the three message labels with the fragment it should show, so one loop
        // checks them all.
        const struct
        {
            QLabel* label;
            const char* fault;
        } fields[] = {
            {d.nameMessage(), c.nameFault}, {d.chainMessage(), c.chainFault}, {d.optionMessage(), c.optionFault}};
        for (const auto& f : fields) {
            SCOPED_TRACE(qPrintable(f.label->objectName()));
            // A non-empty C string means a fault is expected in this field.
            if (*f.fault) {
                EXPECT_TRUE(f.label->text().contains(QLatin1String(f.fault))) << qPrintable(f.label->text());
                // isHidden is used instead of isVisible: the dialog is never shown, so isVisible
                // would be false even for a label that is not hidden.
                EXPECT_FALSE(f.label->isHidden());
            } else {
                EXPECT_TRUE(f.label->text().isEmpty()) << qPrintable(f.label->text());
            }
        }
    }
    // The trial of the options leaves the settings of the real plug-ins alone, and a chain that ends in a writer
    // or a fork is fine.
    EXPECT_TRUE(PageDialog::checkChain({QStringLiteral("FFT Data Filter"), QStringLiteral("Disc Writer")}).isEmpty());
    // A chain made only of a fork passes the check too, as does a filter followed by a writer.
    EXPECT_TRUE(PageDialog::checkChain({QStringLiteral("Fork")}).isEmpty());
}

TEST(PageDialog, RenameRefusesEmptyAndTakenNames)
{
    PageNameDialog d(nullptr, QStringLiteral("Old"), {QStringLiteral("Scan")});
    // The same dialog is reused for both bad names, so each rejection must set the message again.
    // The rejections must also leave the dialog able to accept "New" afterwards.
    for (const char* bad : {"", "Scan"}) {
        d.nameEdit()->setText(QLatin1String(bad));
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_FALSE(d.nameMessage()->text().isEmpty()) << bad;
    }
    d.nameEdit()->setText(QStringLiteral("New"));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.name(), QStringLiteral("New"));
}

TEST(PageDialog, ShowsAFilledInPageWhole)
{
    // Longer channel descriptions than `channels`, so the width check below covers a wider text.
    const QStringList demoChannels = {QStringLiteral("0: Topography (Topography)"), QStringLiteral("1: Sine (Signals)"),
                                      QStringLiteral("2: Lines (Signals)"), QStringLiteral("3: Time tags (Events)")};
    PageDialog d(nullptr, demoChannels, {QStringLiteral("Scan")});
    d.nameEdit()->setText(QStringLiteral("Spectrum 2"));
    d.channelBox()->setCurrentIndex(1);
    d.addType(QStringLiteral("FFT Data Filter"));
    d.addType(QStringLiteral("Line Display 2"));
    setOptions(d, 0,
               {{QStringLiteral("fftsizemax"), QStringLiteral("32768")},
                {QStringLiteral("RangeXEndHz"), QStringLiteral("40")}});
    const auto fft = d.catalogueList()->findItems(QStringLiteral("FFT Data Filter"), Qt::MatchExactly);
    ASSERT_EQ(fft.size(), 1);
    d.catalogueList()->setCurrentItem(fft.first());
    // The dialog is shown and exposed so that widths and the grab come from a real layout.
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // The channel's description shows whole, and so does the chosen type's.
    EXPECT_GE(d.channelBox()->width(), d.channelBox()->sizeHint().width());
    const QImage shot = d.grab().toImage();
    // The grabbed image is in device pixels. Matching the widget size times the ratio means the
    // whole dialog was captured.
    EXPECT_EQ(shot.size(), d.size() * shot.devicePixelRatio());
    // The picture of the docs (docs/new-page-dialog.png) is made by this test when ORVIK_DOCS_DIR names a folder.
    const QString docs = qEnvironmentVariable("ORVIK_DOCS_DIR");
    // The picture is saved only when the environment variable names a folder; an empty value skips
    // saving.
    if (!docs.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(docs).filePath(QStringLiteral("new-page-dialog.png"))));
    }
}

TEST(PageDialog, ChecksOptionsAfterAWindowHasGone)
{
    // A window hands its preferences to the plug-ins; after it has gone, a trial plug-in must not read them.
    {
        ViewerWindow w;
        // While a window lives, the plug-ins' preferences point somewhere other than the defaults.
        EXPECT_NE(GPlugin::prefs(), &GPlugin::dfltPrefs);
    }
    // Once the window is destroyed, the pointer is back on the defaults, so checkOptions below
    // reads nothing that belonged to the window.
    EXPECT_EQ(GPlugin::prefs(), &GPlugin::dfltPrefs);
    ChainEntry e;
    e.type = QStringLiteral("FFT Data Filter");
    // Keys and values are paired by index, one value for each key.
    e.keys << QStringLiteral("RangeXEndHz");
    e.values << QStringLiteral("40");
    EXPECT_TRUE(PageDialog::checkOptions(e).isEmpty());
}

TEST(PageDialog, ServerAddressIsCheckedBesideItsField)
{
    // `host` and `port` are compared only when `ok` is true.
    struct Case
    {
        const char* text;
        bool ok;
        const char* host;
        quint16 port;
    };
    // Surrounding spaces are trimmed and a bracketed IPv6 host is accepted. A missing port, no
    // port at all, a port above 65535 and an unbracketed IPv6 address are all refused.
    const Case cases[] = {
        {"127.0.0.1:7020", true, "127.0.0.1", 7020},
        {" [::1]:80 ", true, "::1", 80},
        {"127.0.0.1:", false, "", 0},
        {"scanner", false, "", 0},
        {"scanner:70000", false, "", 0},
        {"::1:80", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ServerDialog d(nullptr, QString());
        d.addressEdit()->setText(QLatin1String(c.text));
        d.accept();
        // The dialog is accepted exactly when its address message stays empty.
        EXPECT_EQ(d.result() == QDialog::Accepted, c.ok);
        EXPECT_EQ(d.addressMessage()->text().isEmpty(), c.ok) << qPrintable(d.addressMessage()->text());
        if (c.ok) {
            EXPECT_EQ(d.host(), QLatin1String(c.host));
            EXPECT_EQ(d.port(), c.port);
        }
    }
}
