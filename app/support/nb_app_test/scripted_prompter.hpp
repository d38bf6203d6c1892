// A Prompter for tests: records every prompt and answers from a script. While a prompt is open,
// main-thread work keeps running, as in a modal dialog: the script itself may spin the event
// loop, and a prompt the script leaves open runs a loop of its own until answer() or abort().
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QEventLoop>
#include <QTest>

#include "nb_app/prompter.hpp"

namespace nb_app::test {

// Spins the event loop until `done` holds (at most 20 seconds); false when it never did.
template <class Done>
bool waitFor(Done done) {
  return QTest::qWaitFor(done, 20000);
}

class ScriptedPrompter : public Prompter {
 public:
  using Step = std::function<std::optional<PromptAnswer>(const Prompt&)>;

  // The next prompt's answer, given at once.
  void then(int code, int choice = 0) {
    script.push_back([=](const Prompt&) { return PromptAnswer{code, choice}; });
  }
  void then(Step step) { script.push_back(std::move(step)); }

  void activate() override { ++activations; }

  PromptAnswer run(const Prompt& prompt) override {
    shown.push_back(prompt);
    Frame frame;
    frames.push_back(&frame);
    if (script.empty()) {
      ADD_FAILURE() << "unexpected prompt: " << prompt.message;
      frame.answer = PromptAnswer{kSecondButton, 0};
    } else {
      Step step = std::move(script.front());
      script.pop_front();
      if (auto a = step(prompt); a && !frame.answer) frame.answer = a;
    }
    if (!frame.answer) {
      QEventLoop loop;
      frame.loop = &loop;
      loop.exec();
    }
    frames.pop_back();
    return *frame.answer;
  }

  void abort() override {
    if (frames.empty()) return;
    frames.back()->answer = PromptAnswer{kAborted, 0};
    if (frames.back()->loop != nullptr) frames.back()->loop->quit();
    ++aborts;
  }

  // Answers the prompt left open last.
  void answer(PromptAnswer a) {
    ASSERT_FALSE(frames.empty());
    frames.back()->answer = a;
    if (frames.back()->loop != nullptr) frames.back()->loop->quit();
  }

  bool open() const { return !frames.empty(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& p : shown)
      out.push_back(p.message);
    return out;
  }

  std::deque<Step> script;
  std::vector<Prompt> shown;
  int activations = 0;
  int aborts = 0;

 private:
  struct Frame {
    std::optional<PromptAnswer> answer;
    QEventLoop* loop = nullptr;
  };
  std::vector<Frame*> frames;
};

}  // namespace nb_app::test
