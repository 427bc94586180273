/*
 * Three dialogs that gather user input and stay open until it passes its checks: PageDialog edits
 * a page's name, channel and plug-in chain, PageNameDialog asks for a new page name, and
 * ServerDialog parses a host and port. In PageDialog the list `entries` mirrors the chain list row
 * for row, and `shownOptions` records which entry the option table currently shows. storeOptions
 * copies the table back into that entry before selection changes and before validation, so edits
 * survive. validate runs the static checks on name, chain and options and shows each result in its
 * message label; accept closes only when all three are empty.
 */
#include "pagedialog.h"

#include "commandline.h"

#include "connection/viewpage.h"
#include "framework/gplugin.h"
#include "utilif/savable.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace {

// The instance name of the trial plug-ins that check options: no page uses it, so their settings touch no one's.
const char* const trialName = "PageDialogTrial";

// Looks a type up by name among the registered plug-in types; it returns null when there is no
// registry or no such name, and callers treat null as an unknown type.
const GPlugin::PluginDescriptor* descriptorOf(const QString& type)
{
    const QList<const GPlugin::PluginDescriptor*>* types = ViewPage::getPluginTypes();
    if (!types)
        return nullptr;
    for (const GPlugin::PluginDescriptor* d : *types) {
        if (d && d->name == type)
            return d; // the first of a name is the one a page builds
    }
    return nullptr;
}

// Builds a hidden, word-wrapped message label. showMessage makes it visible only while it holds
// text, so an empty string both clears and hides it.
QLabel* messageLabel(QWidget* parent, const QString& objectName)
{
    auto* l = new QLabel(parent);
    l->setObjectName(objectName);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #c00000"));
    l->hide();
    return l;
}

void showMessage(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

// The widgets are filled from `initial`; `entries` is the copy of its chain that the dialog edits,
// and `base` keeps the rest of the page for page().
PageDialog::PageDialog(QWidget* parent, const QStringList& channels, const QStringList& takenNames,
                       const PageLayout& initial)
    : QDialog(parent), taken(takenNames), entries(initial.chain), base(initial)
{
    setWindowTitle(initial.name.isEmpty() ? QStringLiteral("New page") : QStringLiteral("Page %1").arg(initial.name));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    layout->addLayout(top);
    name = new QLineEdit(initial.name, this);
    name->setObjectName(QStringLiteral("PageName"));
    name->setPlaceholderText(QStringLiteral("a name no other page has"));
    nameError = messageLabel(this, QStringLiteral("PageNameMessage"));
    top->addWidget(new QLabel(QStringLiteral("Name:"), this), 0, 0);
    top->addWidget(name, 0, 1);
    top->addWidget(nameError, 0, 2);
    channel = new QComboBox(this);
    channel->setObjectName(QStringLiteral("PageChannel"));
    channel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each item's data is its position, which page() reads back as the channel number.
    for (int i = 0; i < channels.size(); ++i)
        channel->addItem(channels.at(i), i);
    // The initial channel is clamped into the list's range: initial.channel 7 with 3 channels
    // selects index 2, and with no channels the upper bound is 0.
    channel->setCurrentIndex(qBound(0, initial.channel, qMax(0, channels.size() - 1)));
    top->addWidget(new QLabel(QStringLiteral("Channel:"), this), 1, 0);
    top->addWidget(channel, 1, 1);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(2, 1);

    auto* chainBox = new QGroupBox(QStringLiteral("Chain: from the channel through filters to a display"), this);
    layout->addWidget(chainBox, 1);
    auto* chainGrid = new QGridLayout(chainBox);
    catalogue = new QListWidget(chainBox);
    catalogue->setObjectName(QStringLiteral("Catalogue"));
    // A known type with no registered descriptor gets no tooltip.
    for (const QString& type : LayoutFile::knownTypes()) {
        auto* item = new QListWidgetItem(type, catalogue);
        if (const GPlugin::PluginDescriptor* d = descriptorOf(type))
            item->setToolTip(d->description);
    }
    description = new QLabel(chainBox);
    description->setObjectName(QStringLiteral("TypeDescription"));
    description->setWordWrap(true);
    // Height for three lines is reserved whatever the length of the description shown.
    description->setMinimumHeight(description->fontMetrics().lineSpacing() * 3);
    description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    chainGrid->addWidget(new QLabel(QStringLiteral("Catalogue"), chainBox), 0, 0);
    chainGrid->addWidget(catalogue, 1, 0);
    chainGrid->addWidget(description, 2, 0, 1, 3);

    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add \u203a"), chainBox);
    auto* remove = new QPushButton(QStringLiteral("Remove"), chainBox);
    auto* up = new QPushButton(QStringLiteral("Up"), chainBox);
    auto* down = new QPushButton(QStringLiteral("Down"), chainBox);
    add->setToolTip(QStringLiteral("Append the selected type to the chain"));
    for (QPushButton* b : {add, remove, up, down})
        buttons->addWidget(b);
    buttons->addStretch(1);
    chainGrid->addLayout(buttons, 1, 1);

    chain = new QListWidget(chainBox);
    chain->setObjectName(QStringLiteral("Chain"));
    for (const ChainEntry& e : entries)
        chain->addItem(e.type);
    chainError = messageLabel(chainBox, QStringLiteral("ChainMessage"));
    chainGrid->addWidget(new QLabel(QStringLiteral("Chain (head first)"), chainBox), 0, 2);
    chainGrid->addWidget(chain, 1, 2);
    chainGrid->addWidget(chainError, 3, 0, 1, 3);

    auto* optionBox = new QGroupBox(QStringLiteral("Options of the selected plug-in"), this);
    layout->addWidget(optionBox, 1);
    auto* optionLayout = new QGridLayout(optionBox);
    options = new QTableWidget(0, 2, optionBox);
    options->setObjectName(QStringLiteral("Options"));
    options->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    options->horizontalHeader()->setStretchLastSection(true);
    options->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // The minimum height fits the header, four rows and the frame on both sides.
    options->setMinimumHeight(options->horizontalHeader()->sizeHint().height() +
                              4 * options->verticalHeader()->defaultSectionSize() + 2 * options->frameWidth());
    options->verticalHeader()->hide();
    // Stays disabled until showOptions has a chain row to show.
    options->setEnabled(false);
    auto* addOption = new QPushButton(QStringLiteral("Add option"), optionBox);
    auto* removeOption = new QPushButton(QStringLiteral("Remove option"), optionBox);
    optionError = messageLabel(optionBox, QStringLiteral("OptionMessage"));
    optionLayout->addWidget(options, 0, 0, 3, 1);
    optionLayout->addWidget(addOption, 0, 1);
    optionLayout->addWidget(removeOption, 1, 1);
    optionLayout->addWidget(optionError, 3, 0, 1, 2);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this, &PageDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(catalogue, &QListWidget::currentRowChanged, this, &PageDialog::showDescription);
    connect(catalogue, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { addType(item->text()); });
    connect(add, &QPushButton::clicked, this, [this] {
        if (catalogue->currentItem())
            addType(catalogue->currentItem()->text());
    });
    connect(remove, &QPushButton::clicked, this, &PageDialog::removeSelected);
    connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(chain, &QListWidget::currentRowChanged, this, &PageDialog::showOptions);
    // Every edited cell is written straight back into the shown entry.
    connect(options, &QTableWidget::itemChanged, this, &PageDialog::storeOptions);
    connect(addOption, &QPushButton::clicked, this, &PageDialog::addOptionRow);
    connect(removeOption, &QPushButton::clicked, this, &PageDialog::removeOptionRow);

    // Selecting the first catalogue row shows its description, and selecting the first chain row
    // loads that entry's options into the table.
    catalogue->setCurrentRow(0);
    if (!entries.isEmpty())
        chain->setCurrentRow(0);
    resize(760, 640);
}

// Name and description are HTML-escaped because the label renders the bold tag; runs of whitespace
// in the description collapse to single spaces. An unknown or missing selection clears the label.
void PageDialog::showDescription()
{
    const QListWidgetItem* item = catalogue->currentItem();
    const GPlugin::PluginDescriptor* d = item ? descriptorOf(item->text()) : nullptr;
    description->setText(
        d ? QStringLiteral("<b>%1</b>: %2").arg(d->name.toHtmlEscaped(), d->description.simplified().toHtmlEscaped())
          : QString());
}

// A new entry starts with no instance name and no options. Selecting the new last row fires
// showOptions, which first stores the table of the entry shown before.
void PageDialog::addType(const QString& type)
{
    ChainEntry e;
    e.type = type;
    entries << e;
    chain->addItem(type);
    chain->setCurrentRow(chain->count() - 1);
}

void PageDialog::removeSelected()
{
    const int row = chain->currentRow();
    if (row < 0 || row >= entries.size())
        return;
    shownOptions = -1; // the table's rows belong to the entry that goes
    entries.removeAt(row);
    delete chain->takeItem(row);
    // Called explicitly because removing a row may leave the current row number unchanged, in
    // which case no row-change signal reloads the table.
    showOptions();
}

// Stores the table while shownOptions still names the moving entry's old index. A step of -1 on
// row 0, or +1 on the last row, does nothing.
void PageDialog::moveSelected(int step)
{
    storeOptions();
    const int row = chain->currentRow();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= entries.size())
        return;
    entries.move(row, to);
    chain->insertItem(to, chain->takeItem(row));
    shownOptions = -1;
    // Selecting the moved row reloads the table from the entry at its new index.
    chain->setCurrentRow(to);
}

// Saves the table into the entry it showed, then points shownOptions at the current chain row, or
// -1 when there is none, and rebuilds the table from that entry's keys and values.
void PageDialog::showOptions()
{
    storeOptions();
    const int row = chain->currentRow();
    shownOptions = row >= 0 && row < entries.size() ? row : -1;
    // Without the blocker, each setItem would fire storeOptions against the new row and overwrite
    // its entry with a half-filled table.
    const QSignalBlocker block(options);
    options->setRowCount(0);
    options->setEnabled(shownOptions >= 0);
    if (shownOptions < 0)
        return;
    const ChainEntry& e = entries.at(shownOptions);
    options->setRowCount(e.keys.size());
    for (int k = 0; k < e.keys.size(); ++k) {
        options->setItem(k, 0, new QTableWidgetItem(e.keys.at(k)));
        // values.value(k) gives an empty string when values is shorter than keys, so every row
        // still gets a value cell.
        options->setItem(k, 1, new QTableWidgetItem(e.values.value(k)));
    }
    options->resizeColumnToContents(0);
}

// Rebuilds the shown entry's keys and values from the table row by row, trimmed. A cell that was
// never filled reads as an empty string, so keys and values come out the same length. An
// out-of-range shownOptions, such as -1 with no chain row, stores nothing.
void PageDialog::storeOptions()
{
    if (shownOptions < 0 || shownOptions >= entries.size())
        return;
    ChainEntry& e = entries[shownOptions];
    e.keys.clear();
    e.values.clear();
    for (int r = 0; r < options->rowCount(); ++r) {
        const QTableWidgetItem* key = options->item(r, 0);
        const QTableWidgetItem* value = options->item(r, 1);
        e.keys << (key ? key->text().trimmed() : QString());
        e.values << (value ? value->text().trimmed() : QString());
    }
}

// Appends an empty row and stores at once, so the entry gains an empty key that checkOptions
// reports until the key is filled in.
void PageDialog::addOptionRow()
{
    if (shownOptions < 0)
        return;
    const int row = options->rowCount();
    options->insertRow(row);
    options->setCurrentCell(row, 0);
    options->editItem(options->item(row, 0));
    storeOptions();
}

// Needs both a shown entry and a current cell; the entry is then rewritten from the remaining
// rows.
void PageDialog::removeOptionRow()
{
    const int row = options->currentRow();
    if (shownOptions < 0 || row < 0)
        return;
    options->removeRow(row);
    storeOptions();
}

// Starts from base, so fields the dialog does not edit pass through unchanged. The channel falls
// back to base's when the combo box has no current item.
PageLayout PageDialog::page() const
{
    PageLayout p = base;
    p.name = name->text().trimmed();
    p.channel = channel->currentData().isValid() ? channel->currentData().toInt() : base.channel;
    p.chain = entries;
    // Instance names key the plug-ins' persisted settings: unique per page, as a layout file gets them by default.
    for (int k = 0; k < p.chain.size(); ++k) {
        // A page "lab" with two unnamed entries yields "lab_0" and "lab_1"; entries that already
        // have a name keep it.
        if (p.chain[k].name.isEmpty())
            p.chain[k].name = QStringLiteral("%1_%2").arg(p.name).arg(k);
    }
    return p;
}

// The name is trimmed before both checks, so "  " counts as empty and " lab " collides with "lab".
// An empty result means the name is valid.
QString PageDialog::checkName(const QString& name, const QStringList& takenNames)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return QStringLiteral("The page needs a name.");
    if (takenNames.contains(n))
        return QStringLiteral("Another page is called \"%1\": choose another name.").arg(n);
    return QString();
}

// An unregistered type never ends a chain. Otherwise the flag test and the three named types are
// alternatives.
bool PageDialog::endsChain(const QString& type)
{
    const GPlugin::PluginDescriptor* d = descriptorOf(type);
    if (!d)
        return false;
    // Displays carry flag 0x1. Writers record the stream and a fork hands it to a union on another page: a chain
    // may end in them. Any other type passes its result on to a successor that is not there.
    return (d->flags & 0x1) || type == QLatin1String("Disc Writer") || type == QLatin1String("Sync Writer") ||
           type == QLatin1String("Fork");
}

// Reports only the first fault, in this order: an empty chain, then the first unregistered type,
// then a last type that endsChain rejects. For example, ["Fork", "Foo"] fails on "Foo" as
// unregistered before its ending is examined.
QString PageDialog::checkChain(const QStringList& types)
{
    if (types.isEmpty())
        return QStringLiteral("The chain is empty: add a display from the catalogue.");
    for (const QString& t : types) {
        if (!descriptorOf(t))
            return QStringLiteral("\"%1\" is not a registered plug-in type.").arg(t);
    }
    if (!endsChain(types.last()))
        return QStringLiteral("The chain ends in \"%1\", which shows nothing: add a display after it.")
            .arg(types.last());
    return QString();
}

// Faults name the entry by its instance name, or by its type when it has none. Empty keys are
// reported with 1-based positions, and the trial runs only when there are none, the type has a
// factory and there is at least one option.
QStringList PageDialog::checkOptions(const ChainEntry& entry)
{
    QStringList faults;
    const QString who = entry.name.isEmpty() ? entry.type : entry.name;
    for (int k = 0; k < entry.keys.size(); ++k) {
        if (entry.keys.at(k).trimmed().isEmpty())
            faults << QStringLiteral("%1: option %2 has no key.").arg(who).arg(k + 1);
    }
    const GPlugin::PluginDescriptor* d = descriptorOf(entry.type);
    if (!faults.isEmpty() || !d || !d->factory || entry.keys.isEmpty())
        return faults;
    // A plug-in says which values it cannot take when it is given them: try them on a trial instance. Some options
    // are kept as persisted settings, so the trial writes into a settings file of its own.
    QTemporaryDir dir;
    // The current storage file is kept so it can be put back after the trial. If the temporary
    // directory could not be made, the storage file is left unchanged.
    const QString settings = Savable::storageFile();
    if (dir.isValid())
        Savable::setStorageFile(dir.filePath(QStringLiteral("trial.ini")));
    {
        // The scratch parent and the trial live only in this block, so the plug-in is destroyed
        // before the storage file is switched back.
        QWidget scratch;
        std::unique_ptr<GPlugin> trial(d->factory(&scratch, QString::fromLatin1(trialName)));
        if (trial) {
            QObject::connect(trial.get(), &GPlugin::statusChanged, trial.get(),
                             [&faults, &who](const QString& text, int, int severity) {
                                 // Only statuses of severity 2 or more count as faults. The
                                 // trial's instance name in the text is replaced with the entry's
                                 // name, so the message points at the entry the user edited.
                                 if (severity >= 2)
                                     faults << QString(text).replace(QLatin1String(trialName), who);
                             });
            // A key with no matching value is given an empty string.
            for (int k = 0; k < entry.keys.size(); ++k)
                trial->setOption(entry.keys.at(k), entry.values.value(k));
        }
    }
    if (dir.isValid())
        Savable::setStorageFile(settings);
    return faults;
}

// Stores the table first so the checks see the latest edits, then runs every check instead of
// stopping at the first fault, so all three labels update together. Options are checked on page(),
// so unnamed entries are reported under the names they would get, such as "lab_1".
bool PageDialog::validate()
{
    storeOptions();
    showMessage(nameError, checkName(name->text(), taken));
    QStringList types;
    for (const ChainEntry& e : entries)
        types << e.type;
    showMessage(chainError, checkChain(types));
    QStringList faults;
    int firstFaulty = -1;
    const PageLayout p = page();
    for (int k = 0; k < p.chain.size(); ++k) {
        const QStringList f = checkOptions(p.chain.at(k));
        if (!f.isEmpty() && firstFaulty < 0)
            firstFaulty = k;
        faults += f;
    }
    showMessage(optionError, faults.join(QLatin1Char('\n')));
    // Selecting the first faulty entry loads its options into the table beside the message.
    if (firstFaulty >= 0)
        chain->setCurrentRow(firstFaulty);
    // Pass or fail is read back from the labels, whose text showMessage left equal to each check's
    // result.
    return nameError->text().isEmpty() && chainError->text().isEmpty() && faults.isEmpty();
}

// If validation fails, the dialog stays open with its messages shown.
void PageDialog::accept()
{
    if (validate())
        QDialog::accept();
}

PageNameDialog::PageNameDialog(QWidget* parent, const QString& current, const QStringList& takenNames)
    : QDialog(parent), taken(takenNames)
{
    setWindowTitle(QStringLiteral("Rename page %1").arg(current));
    auto* layout = new QGridLayout(this);
    edit = new QLineEdit(current, this);
    edit->setObjectName(QStringLiteral("PageName"));
    // The whole current name is selected, so typing replaces it.
    edit->selectAll();
    message = messageLabel(this, QStringLiteral("PageNameMessage"));
    layout->addWidget(new QLabel(QStringLiteral("New name:"), this), 0, 0);
    layout->addWidget(edit, 0, 1);
    layout->addWidget(message, 1, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box, 2, 0, 1, 2);
    connect(box, &QDialogButtonBox::accepted, this, &PageNameDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString PageNameDialog::name() const
{
    return edit->text().trimmed();
}

// Applies the same rule as PageDialog; the dialog closes only when checkName returns empty, and
// name() then gives the trimmed text.
void PageNameDialog::accept()
{
    showMessage(message, PageDialog::checkName(edit->text(), taken));
    if (message->text().isEmpty())
        QDialog::accept();
}

ServerDialog::ServerDialog(QWidget* parent, const QString& current) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Connect to server"));
    auto* layout = new QGridLayout(this);
    edit = new QLineEdit(current, this);
    edit->setObjectName(QStringLiteral("ServerAddress"));
    edit->setPlaceholderText(QStringLiteral("host:port"));
    message = messageLabel(this, QStringLiteral("ServerAddressMessage"));
    layout->addWidget(new QLabel(QStringLiteral("Server (host:port):"), this), 0, 0);
    layout->addWidget(edit, 0, 1);
    layout->addWidget(message, 1, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box, 2, 0, 1, 2);
    connect(box, &QDialogButtonBox::accepted, this, &ServerDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// splitHostPort fills hostName and portNumber, which host() and port() return later. On failure
// the message is shown and the dialog stays open; on success any earlier message is cleared.
void ServerDialog::accept()
{
    const QString text = edit->text().trimmed();
    if (!CommandLine::splitHostPort(text, &hostName, &portNumber)) {
        showMessage(message, QStringLiteral("Not a server address: expected host:port with a port from 1 to 65535 "
                                            "([address]:port for IPv6)."));
        return;
    }
    showMessage(message, QString());
    QDialog::accept();
}
