/*
 * A Qt window that gathers export options, lets the user pick a file and runs one of two
 * conversions, SWF to XML or XML to SWF, on the GUI thread. The constructor builds the widgets and
 * a fixed-size layout, links each dependent check box to the box it depends on, and installs
 * default desktop hooks (file dialog, message boxes, opening a file) that the owner may replace.
 * Each button handler returns at once while busy_ is set, asks for a file, reads the settings it
 * needs and hands a lambda to Run. Run disables both buttons, sets a wait cursor and routes the
 * library's progress and warning callbacks to ShowProgress and Warn. It catches any exception,
 * restores the window through a scope guard, then shows the skipped-warning summary and either the
 * error or the status text. closeEvent refuses to close while busy_ is set.
 */
#include "app/dlg_name.h"

#include "builder/convert.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <new>

using namespace quorral;

namespace {

// The size the window was drawn for; a wider fallback font only makes it grow.
const QSize kDesignSize(289, 269);

// Sets the object name from a Latin-1 literal and returns the same pointer, so a widget can be
// created, named and stored in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// File names go to the library as the bytes the file system uses.
std::string LocalName(const QString& file) { return QFile::encodeName(file).toStdString(); }

// For n == 1 the `one` text is returned as is; any other n, including 0, fills %1 in `many`. For
// example, Plural(3, ..., "%1 more warnings were not shown.") gives "3 more warnings were not
// shown."
QString Plural(int n, const char* one, const char* many) {
  return n == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(n);
}

}  // namespace

// With CustomizeWindowHint only the listed hints apply, so the title bar gets minimize and close
// buttons but no maximize button, which suits the fixed size set at the end.
TdlgName::TdlgName(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Quorral"));
  // The SansSerif style hint makes a system without this family fall back to a sans-serif face.
  // Such a font may be wider, which is why the final size is only ever raised above kDesignSize.
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  f.setStyleHint(QFont::SansSerif);
  setFont(f);

  GroupBox1 = Named(new QGroupBox(QStringLiteral("Export options"), this), "GroupBox1");
  CBExt = Named(new QCheckBox(QStringLiteral("Media resource as external"), GroupBox1), "CBExt");
  CBNative = Named(new QCheckBox(QStringLiteral("Media as standard files"), GroupBox1), "CBNative");
  CBFontExt = Named(new QCheckBox(QStringLiteral("Font as external"), GroupBox1), "CBFontExt");
  CBFBytecode = Named(new QCheckBox(QStringLiteral("Font as bytecode"), GroupBox1), "CBFBytecode");
  CBActionExt = Named(new QCheckBox(QStringLiteral("Actions as external"), GroupBox1), "CBActionExt");
  CBABytecode = Named(new QCheckBox(QStringLiteral("Actions as bytecode"), GroupBox1), "CBABytecode");
  CBSubFolder = Named(new QCheckBox(QStringLiteral("Store in subfolder"), GroupBox1), "CBSubFolder");
  CBSomeFolder = Named(new QCheckBox(QStringLiteral("Some folder"), GroupBox1), "CBSomeFolder");
  bMakeXML = Named(new QPushButton(QStringLiteral("Make XML"), GroupBox1), "bMakeXML");
  GroupBox2 = Named(new QGroupBox(QStringLiteral("Processor type"), this), "GroupBox2");
  RB1 = Named(new QRadioButton(QStringLiteral("Only SWF tags"), GroupBox2), "RB1");
  RB2 = Named(new QRadioButton(QStringLiteral("Extended (flash) "), GroupBox2), "RB2");
  bMakeSWF = Named(new QPushButton(QStringLiteral("Make SWF"), GroupBox2), "bMakeSWF");
  Label1 = Named(new QLabel(this), "Label1");
  ProgressBar = Named(new QProgressBar(this), "ProgressBar");

  // The start states must agree with the toggled links made below, because those links fire only
  // on a change. CBNative starts enabled because CBExt starts checked. CBFBytecode starts disabled
  // because CBFontExt starts unchecked. CBSomeFolder is checked but disabled until CBSubFolder is
  // checked.
  CBExt->setChecked(true);
  CBFBytecode->setEnabled(false);
  CBABytecode->setChecked(true);
  CBSomeFolder->setChecked(true);
  CBSomeFolder->setEnabled(false);
  RB1->setChecked(true);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  // Status texts name files; they wrap instead of widening the fixed window.
  Label1->setWordWrap(true);
  Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The label is held to two lines, so a longer status is cut off instead of making the window
  // taller.
  Label1->setFixedHeight(2 * Label1->fontMetrics().lineSpacing());

  // The dependent boxes line up with the caption of the box they depend on.
  const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, CBFontExt) +
                     style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, CBFontExt);
  // Puts the widget in a row after a spacing of one indicator plus its label gap, so its own box
  // sits under the caption text of the box above.
  auto indented = [indent](QWidget* w) {
    auto* row = new QHBoxLayout;
    row->addSpacing(indent);
    row->addWidget(w);
    return row;
  };
  // tight, as the window was drawn for a small font
  auto* g1 = new QGridLayout(GroupBox1);
  g1->setContentsMargins(8, 4, 8, 4);
  g1->setVerticalSpacing(0);
  g1->addWidget(CBExt, 0, 0);
  g1->addLayout(indented(CBNative), 1, 0);
  g1->addWidget(CBFontExt, 2, 0);
  g1->addLayout(indented(CBFBytecode), 3, 0);
  g1->addWidget(CBActionExt, 4, 0);
  g1->addWidget(CBABytecode, 5, 0);
  g1->addWidget(CBSubFolder, 6, 0);
  g1->addLayout(indented(CBSomeFolder), 7, 0);
  // The button spans rows 0 and 1 of the second column, pinned to the top right.
  g1->addWidget(bMakeXML, 0, 1, 2, 1, Qt::AlignTop | Qt::AlignRight);
  // Column 0 takes all spare width, which keeps the button at the right edge.
  g1->setColumnStretch(0, 1);

  auto* g2 = new QGridLayout(GroupBox2);
  g2->setContentsMargins(8, 4, 8, 4);
  g2->setVerticalSpacing(0);
  g2->addWidget(RB1, 0, 0);
  g2->addWidget(RB2, 1, 0);
  g2->addWidget(bMakeSWF, 0, 1, 2, 1, Qt::AlignVCenter | Qt::AlignRight);
  g2->setColumnStretch(0, 1);
  // both buttons in one column width so that they line up
  const int buttonWidth = std::max(bMakeXML->sizeHint().width(), bMakeSWF->sizeHint().width());
  // A fixed width on both buttons stops either one from resizing to its own hint when the layout
  // is laid out.
  bMakeXML->setFixedWidth(buttonWidth);
  bMakeSWF->setFixedWidth(buttonWidth);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(8, 6, 8, 8);
  top->setSpacing(4);
  top->addWidget(GroupBox1);
  top->addWidget(GroupBox2);
  top->addWidget(Label1);
  // The stretch sits between the status label and the bar, so any extra height keeps the progress
  // bar at the bottom.
  top->addStretch(1);
  top->addWidget(ProgressBar);
  // The window is never smaller than kDesignSize in either direction. For example, a layout hint
  // of 300x250 gives a fixed size of 300x269.
  setFixedSize(top->sizeHint().expandedTo(kDesignSize));

  // toggled(bool) carries the checked state straight into setEnabled, so unchecking a box disables
  // the box that depends on it.
  connect(CBExt, &QCheckBox::toggled, CBNative, &QWidget::setEnabled);
  connect(CBFontExt, &QCheckBox::toggled, CBFBytecode, &QWidget::setEnabled);
  connect(CBSubFolder, &QCheckBox::toggled, CBSomeFolder, &QWidget::setEnabled);
  connect(bMakeXML, &QPushButton::clicked, this, &TdlgName::bMakeXMLClick);
  connect(bMakeSWF, &QPushButton::clicked, this, &TdlgName::bMakeSWFClick);

  // The dialog opens in the folder of the last picked file. A cancel returns an empty string and
  // leaves lastFolder_ unchanged.
  ChooseFile = [this](const QString& filter) {
    QString file = QFileDialog::getOpenFileName(this, QString(), lastFolder_, filter);
    if (!file.isEmpty()) lastFolder_ = QFileInfo(file).absolutePath();
    return file;
  };
  ShowError = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
  ShowWarning = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  // The result of openUrl is returned as is; bMakeSWFClick turns false into a note in the status
  // text.
  OpenFile = [](const QString& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
}

// Takes the checked state of all eight boxes, including disabled ones. So SomeFolder is true by
// default even while CBSomeFolder is greyed out.
TConvertOptions TdlgName::Options() const {
  TConvertOptions o;
  o.MediaExternal = CBExt->isChecked();
  o.MediaNative = CBNative->isChecked();
  o.FontExternal = CBFontExt->isChecked();
  o.FontByteCode = CBFBytecode->isChecked();
  o.ActionsExternal = CBActionExt->isChecked();
  o.ActionsByteCode = CBABytecode->isChecked();
  o.SubFolder = CBSubFolder->isChecked();
  o.SomeFolder = CBSomeFolder->isChecked();
  return o;
}

// kind selects the status text: 0–5 index the table, and any other value blanks the label. For
// example, kind 2 shows "Compressing stream" and kind 9 shows nothing.
void TdlgName::ShowProgress(int percent, int kind) {
  static const char* const kTexts[] = {"Loading file", "Making SWF stream", "Compressing stream",
                                       "Loading XML",  "Parsing XML",       "Saving XML"};
  const QString text = kind >= 0 && kind < 6 ? QString::fromLatin1(kTexts[kind]) : QString();
  percent = std::clamp(percent, 0, 100);  // the bar ignores values outside its range
  // Widgets are touched only when a value really changes; this flag gates the event processing
  // below.
  bool changed = false;
  if (Label1->text() != text) {
    Label1->setText(text);
    changed = true;
  }
  if (ProgressBar->value() != percent) {
    ProgressBar->setValue(percent);
    changed = true;
  }
  // The conversion runs on this thread: let the window paint. Only on a
  // change, since the library reports once per tag.
  if (changed) QCoreApplication::processEvents();
}

// Only the first kMaxWarningBoxes warnings of a run get a box. For example, 8 warnings show 5
// boxes and leave warningsSkipped_ at 3, which Run reports in one summary box afterwards.
void TdlgName::Warn(const std::string& message) {
  if (warningsShown_ >= kMaxWarningBoxes) {
    ++warningsSkipped_;
    return;
  }
  ++warningsShown_;
  QString text = QString::fromStdString(message);
  // A lone '\r' becomes a line break; a "\r\n" pair becomes two line breaks.
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // a normal pointer over the box, the wait cursor again afterwards
  QGuiApplication::restoreOverrideCursor();
  auto again = qScopeGuard([] { QGuiApplication::setOverrideCursor(Qt::WaitCursor); });
  ShowWarning(text);
}

// Runs `work` synchronously between the busy setup and the guard's cleanup. `file` is used only to
// label the error box.
void TdlgName::Run(const QString& file, const std::function<QString(const TConvertCallbacks&)>& work) {
  QString status, error;
  bool failed = false;
  {
    // busy_ must be set before work starts, because ShowProgress processes events. Clicks and
    // close requests that arrive during the conversion then see busy_ and are refused.
    busy_ = true;
    warningsShown_ = warningsSkipped_ = 0;
    bMakeXML->setEnabled(false);
    bMakeSWF->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard runs when the inner block ends, so the summary and error boxes below appear with
    // the buttons enabled, the normal cursor and busy_ cleared.
    auto restore = qScopeGuard([this] {
      Label1->clear();
      ProgressBar->setValue(0);
      bMakeXML->setEnabled(true);
      bMakeSWF->setEnabled(true);
      QGuiApplication::restoreOverrideCursor();
      busy_ = false;
    });

    TConvertCallbacks cb;
    // The stream argument is ignored; only the percentage and the kind reach the window.
    cb.Progress = [this](TBasedSWFStream&, int percent, int kind) { ShowProgress(percent, kind); };
    cb.Warning = [this](const std::string& message) { Warn(message); };
    try {
      status = work(cb);
    } catch (const std::bad_alloc&) {
      failed = true;
      error = QStringLiteral("out of memory");
    } catch (const std::exception& e) {
      failed = true;
      error = QString::fromStdString(e.what());
    } catch (...) {
      failed = true;
      error = QStringLiteral("unknown error");
    }
  }
  if (warningsSkipped_ > 0)
    ShowWarning(Plural(warningsSkipped_, "1 more warning was not shown.", "%1 more warnings were not shown."));
  if (failed) {
    // The box shows the file in native separators, then the message on the next line, for example
    // "movie.swf:\nunknown error". No status text is set after a failure.
    ShowError(QStringLiteral("%1:\n%2").arg(QDir::toNativeSeparators(file), error));
    return;
  }
  // This replaces the label that the guard cleared. An empty status leaves the label blank.
  Label1->setText(status);
}

void TdlgName::bMakeXMLClick() {
  if (busy_) return;
  const QString file = ChooseFile(QStringLiteral("SWF (*.swf)"));
  if (file.isEmpty()) return;
  // The options are read before Run, so the conversion uses the boxes as they were at the click.
  // The lambda captures locals by reference, which holds only because Run returns before this
  // method does.
  const TConvertOptions options = Options();
  Run(file, [&](const TConvertCallbacks& cb) {
    MakeXML(LocalName(file), options, cb);
    return QString();
  });
}

void TdlgName::bMakeSWFClick() {
  if (busy_) return;
  const QString file = ChooseFile(QStringLiteral("XML (*.xml)"));
  if (file.isEmpty()) return;
  // RB2 checked selects the extended processor; otherwise RB1 applies, and only SWF tags are used.
  const bool extended = RB2->isChecked();
  Run(file, [&](const TConvertCallbacks& cb) {
    TConvertResult r = MakeAnySWF(LocalName(file), extended, cb);
    // The library's output name is decoded from file-system bytes, the reverse of LocalName.
    const QFileInfo out(QFile::decodeName(r.OutputFile.c_str()));
    QStringList notes;
    if (r.DroppedElements > 0)
      notes << Plural(r.DroppedElements, "1 element was left out", "%1 elements were left out");
    // Every build that succeeds tries to open its output; a failed launch only adds a note.
    if (!OpenFile(out.absoluteFilePath())) notes << QStringLiteral("no program to open it");
    // With nothing to report the status is empty. With 3 dropped elements and no program found it
    // reads "out.swf written; 3 elements were left out; no program to open it".
    return notes.isEmpty() ? QString() : out.fileName() + QStringLiteral(" written; ") + notes.join(QStringLiteral("; "));
  });
}

// Ignoring the event keeps the window open; it can be closed once Run has cleared busy_.
void TdlgName::closeEvent(QCloseEvent* event) {
  // the conversion on the stack still needs the window
  if (busy_) event->ignore();
  else QWidget::closeEvent(event);
}
