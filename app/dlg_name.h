// The converter window: export options, the two conversions, progress.
#pragma once

#include <QWidget>
#include <functional>

#include "swf/converter.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

class TdlgName : public QWidget {
  Q_OBJECT

public:
  explicit TdlgName(QWidget* parent = nullptr);

  // What the window asks of the desktop; tests put recorders here instead of
  // modal dialogs. ChooseFile returns an empty string when the user cancels;
  // OpenFile returns false when no program could be started for the file.
  std::function<QString(const QString& filter)> ChooseFile;
  std::function<void(const QString& text)> ShowError;
  std::function<void(const QString& text)> ShowWarning;
  std::function<bool(const QString& file)> OpenFile;

  // More warnings than this in one conversion are only counted, then summed up in one box.
  static constexpr int kMaxWarningBoxes = 5;

  quorral::TConvertOptions Options() const;
  void ShowProgress(int percent, int kind);
  bool Busy() const { return busy_; }

  void bMakeXMLClick();
  void bMakeSWFClick();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  // Runs one conversion with the window busy. `work` returns the status text
  // that stays after a success; a failure ends in the error box instead.
  void Run(const QString& file, const std::function<QString(const quorral::TConvertCallbacks&)>& work);
  void Warn(const std::string& message);

  QGroupBox* GroupBox1;
  QCheckBox* CBExt;
  QCheckBox* CBNative;
  QCheckBox* CBFontExt;
  QCheckBox* CBFBytecode;
  QCheckBox* CBActionExt;
  QCheckBox* CBABytecode;
  QCheckBox* CBSubFolder;
  QCheckBox* CBSomeFolder;
  QPushButton* bMakeXML;
  QGroupBox* GroupBox2;
  QRadioButton* RB1;
  QRadioButton* RB2;
  QPushButton* bMakeSWF;
  QLabel* Label1;
  QProgressBar* ProgressBar;

  QString lastFolder_;  // where the file dialog opens next
  bool busy_ = false;
  int warningsShown_ = 0;
  int warningsSkipped_ = 0;
};
