#pragma once
// PageDialog: builds a page with the mouse: its name, its channel (number and name as the server describes it) and
// its chain of plug-in types from the catalogue (add, remove, reorder; each type's description shown; options as a
// key/value table). What the user typed is checked before the dialog closes; a fault is shown beside its field.

#include "layoutfile.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;

class PageDialog : public QDialog
{
    Q_OBJECT
public:
    /// `channels`: the description of every channel, by number. `takenNames`: page names already in use (a page
    /// being edited leaves its own name out). `initial`: the page to start from (a new page: empty).
    PageDialog(QWidget* parent, const QStringList& channels, const QStringList& takenNames,
               const PageLayout& initial = PageLayout());

    /// The page as the dialog shows it (instance names filled in from the page name where empty).
    PageLayout page() const;
    /// Checks every field and shows the messages beside them; true when the page can be built.
    bool validate();

    /// The fault of a page name ("" when it is fine).
    static QString checkName(const QString& name, const QStringList& takenNames);
    /// The fault of a chain of catalogue types ("" when it is fine): empty, unknown, or ending in a filter.
    static QString checkChain(const QStringList& types);
    /// The faults of one plug-in's options: empty keys, and values the plug-in refuses when it is given them.
    static QStringList checkOptions(const ChainEntry& entry);
    /// Whether a chain that ends in this type shows or does something (a display, a writer, a fork).
    static bool endsChain(const QString& type);

    // The widgets, for tests and for the screenshots.
    QLineEdit* nameEdit() const { return name; }
    QComboBox* channelBox() const { return channel; }
    QListWidget* catalogueList() const { return catalogue; }
    QListWidget* chainList() const { return chain; }
    QTableWidget* optionTable() const { return options; }
    QLabel* nameMessage() const { return nameError; }
    QLabel* chainMessage() const { return chainError; }
    QLabel* optionMessage() const { return optionError; }

    /// Adds the catalogue type to the end of the chain (what the "Add" button does for the selected type).
    void addType(const QString& type);

public slots:
    void accept() override;

private:
    void showDescription();
    void removeSelected();
    void moveSelected(int step);
    void showOptions();
    void storeOptions();
    void addOptionRow();
    void removeOptionRow();

    QLineEdit* name = nullptr;
    QComboBox* channel = nullptr;
    QListWidget* catalogue = nullptr;
    QLabel* description = nullptr;
    QListWidget* chain = nullptr;
    QTableWidget* options = nullptr;
    QLabel* nameError = nullptr;
    QLabel* chainError = nullptr;
    QLabel* optionError = nullptr;
    QStringList taken;
    QList<ChainEntry> entries; // the chain shown, one entry per row of the chain list
    int shownOptions = -1;     // the chain row whose options the table shows
    PageLayout base;           // what the dialog does not edit is kept from the initial page
};

/// Asks for a page's new name; an empty name or one another page has is shown beside the field.
class PageNameDialog : public QDialog
{
    Q_OBJECT
public:
    PageNameDialog(QWidget* parent, const QString& current, const QStringList& takenNames);
    QString name() const;
    QLineEdit* nameEdit() const { return edit; }
    QLabel* nameMessage() const { return message; }

public slots:
    void accept() override;

private:
    QLineEdit* edit = nullptr;
    QLabel* message = nullptr;
    QStringList taken;
};

/// Asks for the server's address, "host:port" ("[v6-address]:port"); one that does not parse is shown beside the
/// field.
class ServerDialog : public QDialog
{
    Q_OBJECT
public:
    ServerDialog(QWidget* parent, const QString& current);
    QString host() const { return hostName; }
    quint16 port() const { return portNumber; }
    QLineEdit* addressEdit() const { return edit; }
    QLabel* addressMessage() const { return message; }

public slots:
    void accept() override;

private:
    QLineEdit* edit = nullptr;
    QLabel* message = nullptr;
    QString hostName;
    quint16 portNumber = 0;
};
