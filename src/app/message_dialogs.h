#pragma once
// The operator's messages as modal message boxes. Each window of the program
// asks through dialogs of its own: a box stands over the window that asks,
// modal to that window only, so it can never fall behind it, and the
// program's other windows keep their places (a message of the archive window
// does not bring the main window up).

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/operator_dialogs.h"

namespace librato::app {

class MessageBoxDialogs final : public OperatorDialogs {
 public:
  // Boxes over `window`, modal to it; none: centred on the screen and modal
  // to the whole program.
  explicit MessageBoxDialogs(QWidget* window = nullptr) : window_(window) {}
  void setWindow(QWidget* window) { window_ = window; }
  QWidget* window() const { return window_.data(); }

  Answer message(const std::string& text, const std::string& caption, int flags) override;
  void error(const std::string& text) override;
  std::optional<std::string> saveFile(const std::string& caption, const std::string& defaultPath,
                                      const std::string& filter) override;

 private:
  QPointer<QWidget> window_;
};

// How a window gets dialogs of its own, over it. Empty: every window asks
// through the dialogs it was given (the tests' scripted answers, the demo's).
using DialogsOver = std::function<std::unique_ptr<OperatorDialogs>(QWidget* window)>;
// The program's: MessageBoxDialogs over the window.
DialogsOver MessageBoxesOver();

// The dialogs `window` asks through: its own from `over` (kept in `own`),
// else `given`.
OperatorDialogs* DialogsOf(QWidget* window, const DialogsOver& over, OperatorDialogs* given,
                           std::unique_ptr<OperatorDialogs>& own);

// The desktop's dialog for a file to open, over `window` and modal to it;
// nothing when the operator cancels.
std::optional<std::string> OpenFileOver(QWidget* window, const std::string& caption,
                                        const std::string& folder, const std::string& filter);

// `dialog` stays above `owner` (the window manager keeps a window's dialogs
// over it) without being its child, which `owner`'s disabling would disable
// too.
void KeepAbove(QWidget* dialog, QWidget* owner);

// Runs a handler of a control; whatever it throws is shown in the standard
// error box, so that no exception leaves through the event loop.
void ShowErrorsOf(OperatorDialogs& dialogs, const std::function<void()>& handler);

}  // namespace librato::app
