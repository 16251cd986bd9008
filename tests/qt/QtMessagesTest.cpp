/*
 * Checks RouteQtMessage against a table: a row gives the situation bits, a Qt message with its
 * type and category, and the first line held back so far, then the fate and words the verdict must
 * have. The _data slot fills the table, and Qt Test runs the slot of the same name once for each
 * row. Many rows differ from a neighbour in a single input, so a failure points at the condition
 * that broke.
 */
#include <QTest>
#include <string>

#include "QtMessages.h"

using namespace quiverly;

// Table cells are stored by metatype, so addColumn and QFETCH need both enums declared.
Q_DECLARE_METATYPE(QtMsgType)
Q_DECLARE_METATYPE(QtMessageFate)

namespace {

// Situations are bits of one unsigned: a row can join them with |, and 0U means that none holds.
constexpr auto kStarting = static_cast<unsigned>(QtSituation::Starting);
constexpr auto kSharedMemory = static_cast<unsigned>(QtSituation::WindowInSharedMemory);
constexpr auto kOnCompositor = static_cast<unsigned>(QtSituation::PointerOnCompositor);

const QString kIntegrationMissing =
    QStringLiteral("Failed to load client buffer integration: none\n\nContinuing without hardware OpenGL");
const QString kConnectionBroke = QStringLiteral("The Wayland connection broke. Did the Wayland compositor die?");
// The line break matters: the rows that fall back on Qt's first line expect the text before it and
// not the list of plugins.
const QString kNoPlugin = QStringLiteral(
    "This application failed to start because no Qt platform plugin could be initialized.\nAvailable platform "
    "plugins are: xcb.");

}  // namespace

class QtMessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void routesEachMessageByTheFirstRuleThatMatches_data() {
    QTest::addColumn<unsigned>("situations");
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QtMessageFate>("fate");
    QTest::addColumn<QString>("words");

    const QString qpaWayland = QStringLiteral("qt.qpa.wayland");
    // Serves as "nothing held" and as "no words"; a null QString compares equal to an empty one.
    const QString none;
    // The held line wins over the fatal message's own text, and the ":9" in the words comes from
    // the display passed in the facts.
    QTest::newRow("start fails: the first line held back is the cause")
        << kStarting << QtFatalMsg << QStringLiteral("default") << kNoPlugin
        << QStringLiteral("qt.qpa.xcb: could not connect to display :9") << QtMessageFate::End
        << QStringLiteral(
               "the window cannot be opened on the X display \":9\": qt.qpa.xcb: could not connect to "
               "display :9");
    QTest::newRow("start fails with nothing held: Qt's first line")
        << kStarting << QtFatalMsg << QStringLiteral("default") << kNoPlugin << none << QtMessageFate::End
        << QStringLiteral(
               "the window cannot be opened on the X display \":9\": This application failed to start "
               "because no Qt platform plugin could be initialized.");
    QTest::newRow("warning while starting is held back")
        << kStarting << QtWarningMsg << QStringLiteral("qt.qpa.xcb") << QStringLiteral("XKeyboard not found") << none
        << QtMessageFate::Hold << none;
    // Starting alone would hold a warning back, so this row fails if the drop rule comes after the
    // hold rule.
    QTest::newRow("missing integration, named on purpose: dropped, also while starting")
        << (kStarting | kSharedMemory) << QtWarningMsg << qpaWayland << kIntegrationMissing << none
        << QtMessageFate::Drop << none;
    QTest::newRow("missing integration, named on purpose, after start: dropped")
        << kSharedMemory << QtWarningMsg << qpaWayland << kIntegrationMissing << none << QtMessageFate::Drop << none;
    // From here on one condition of the drop rule is missing in turn: the situation, the category,
    // the type, then the text.
    QTest::newRow("missing integration the user named: passed")
        << 0U << QtWarningMsg << qpaWayland << kIntegrationMissing << none << QtMessageFate::Pass << none;
    QTest::newRow("same words in another category: passed")
        << kSharedMemory << QtWarningMsg << QStringLiteral("qt.qpa.xcb") << kIntegrationMissing << none
        << QtMessageFate::Pass << none;
    QTest::newRow("same words as a debug message: passed")
        << kSharedMemory << QtDebugMsg << qpaWayland << kIntegrationMissing << none << QtMessageFate::Pass << none;
    QTest::newRow("another Wayland warning in shared memory: passed")
        << kSharedMemory << QtWarningMsg << qpaWayland << QStringLiteral("Creating a popup with a parent") << none
        << QtMessageFate::Pass << none;
    // The length is passed along because kCompositorGone is not assumed to end in a null
    // character.
    QTest::newRow("compositor gone under the virtual pointer: our words")
        << kOnCompositor << QtWarningMsg << qpaWayland << kConnectionBroke << none << QtMessageFate::End
        << QString::fromUtf8(kCompositorGone.data(), static_cast<qsizetype>(kCompositorGone.size()));
    // A fatal message would otherwise end with Qt's first line, so the compositor rule has to come
    // first.
    QTest::newRow("compositor gone, said fatally: still our words")
        << kOnCompositor << QtFatalMsg << qpaWayland << kConnectionBroke << none << QtMessageFate::End
        << QString::fromUtf8(kCompositorGone.data(), static_cast<qsizetype>(kCompositorGone.size()));
    QTest::newRow("broken connection on another desktop: Qt's own way")
        << 0U << QtWarningMsg << qpaWayland << kConnectionBroke << none << QtMessageFate::Pass << none;
    // Without the Starting bit the words carry no display prefix, even though the message itself
    // speaks of a failed start.
    QTest::newRow("fatal after start: Qt's first line")
        << 0U << QtFatalMsg << QStringLiteral("default") << kNoPlugin << none << QtMessageFate::End
        << QStringLiteral("This application failed to start because no Qt platform plugin could be initialized.");
    QTest::newRow("warning after start: passed")
        << 0U << QtWarningMsg << QStringLiteral("qt.qpa.xcb") << QStringLiteral("XKeyboard not found") << none
        << QtMessageFate::Pass << none;
  }

  void routesEachMessageByTheFirstRuleThatMatches() {
    QFETCH(unsigned, situations);
    QFETCH(QtMsgType, type);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(QString, held);
    QFETCH(QtMessageFate, fate);
    QFETCH(QString, words);
    // Must be a named local: the call gets a bare pointer into its bytes.
    const QByteArray categoryName = category.toUtf8();
    const QtMessageVerdict verdict =
        RouteQtMessage(situations, type, categoryName.constData(),
                       QtMessageFacts{.message = message, .heldFirstLine = held.toStdString(), .display = ":9"});
    // A failed QCOMPARE leaves the slot, so the words are compared only once the fate is right.
    QCOMPARE(verdict.fate, fate);
    QCOMPARE(QString::fromStdString(verdict.words), words);
  }
};

QTEST_APPLESS_MAIN(QtMessagesTest)
#include "QtMessagesTest.moc"
