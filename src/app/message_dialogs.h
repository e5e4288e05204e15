#pragma once
// The operator's messages as modal message boxes.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "session/operator_dialogs.h"

namespace librato::app {

class MessageBoxDialogs final : public OperatorDialogs {
 public:
  // Boxes are centred over the active window of the program, else over
  // `parent` when it is set and visible.
  explicit MessageBoxDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  Answer message(const std::string& text, const std::string& caption, int flags) override;
  void error(const std::string& text) override;
  std::optional<std::string> saveFile(const std::string& caption, const std::string& defaultPath,
                                      const std::string& filter) override;

 private:
  QWidget* owner() const;
  QPointer<QWidget> parent_;
};

// Runs a handler of a control; whatever it throws is shown in the standard
// error box, so that no exception leaves through the event loop.
void ShowErrorsOf(OperatorDialogs& dialogs, const std::function<void()>& handler);

}  // namespace librato::app
