// The modal message that names one file the program cannot take, beside a warning picture.
#pragma once

#include "brindle/dialog.h"

class CSingleUnSupportFileDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CSingleUnSupportFileDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  // The caller sets the full path before DoModal; the dialog shows its last part.
  QString m_strFilePath;
};

namespace lp {
// Runs the dialog modally for a path that is not empty.
void ShowUnsupportedFile(QWidget* parent, const QString& path);
}  // namespace lp
