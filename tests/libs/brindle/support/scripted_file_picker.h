// A file picker that answers from a script and records what it was asked, for tests of code
// that opens file dialogs. It installs itself for its lifetime.
#pragma once

#include "brindle/file_picker.h"

#include <deque>
#include <optional>
#include <vector>

namespace lp::test {

class ScriptedFilePicker final : public FilePicker {
 public:
  struct Request {
    bool save = false;
    QWidget* owner = nullptr;
    QString filter;
  };

  ScriptedFilePicker() { setFilePicker(this); }
  ~ScriptedFilePicker() override { setFilePicker(nullptr); }
  ScriptedFilePicker(const ScriptedFilePicker&) = delete;
  ScriptedFilePicker& operator=(const ScriptedFilePicker&) = delete;

  // The next answers in order: a path, or nullopt for Cancel. Without one left: Cancel.
  void queueAnswer(std::optional<QString> path) { answers_.push_back(std::move(path)); }
  const std::vector<Request>& requests() const { return requests_; }

  bool chooseOpenFile(QWidget* owner, const QString& filter, QString& path) override {
    return answer({false, owner, filter}, path);
  }
  bool chooseSaveFile(QWidget* owner, const QString& filter, QString& path) override {
    return answer({true, owner, filter}, path);
  }

 private:
  bool answer(Request request, QString& path) {
    requests_.push_back(std::move(request));
    if (answers_.empty()) return false;
    std::optional<QString> next = std::move(answers_.front());
    answers_.pop_front();
    if (!next) return false;
    path = *next;
    return true;
  }

  std::deque<std::optional<QString>> answers_;
  std::vector<Request> requests_;
};

}  // namespace lp::test
