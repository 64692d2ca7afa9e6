// A card object whose package step and OTA image are the test's: PreparseFW
// only makes the work buffer (or fails as told), and BuildOTA returns the
// image given (or fails). Everything the card itself does is the real code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Diskpress/card_production.h"
#include "core/error.h"

namespace vrdl::testcard {

struct StubPlan {
  Bytes image = Bytes(3 * 512, 0x5A);                   // what BuildOTA returns
  std::optional<std::string> build_failure = {};           // BuildOTA throws Error(this) instead
  std::function<void(ClassCardProduction&)> preparse = {}; // runs in PreparseFW, after the buffer is made
  bool ota_output = true;                               // the package's OTA output switch
  bool raise_without_text_at_112 = false;               // EXCEPT(-112, ...) throws Error("") instead
  std::shared_ptr<int> final_err_code = std::make_shared<int>(12345);  // err_code when the card goes
};

class StubCard : public ClassCardProduction {
 public:
  StubCard(std::string maker, std::string fw, Logger& log, StubPlan plan)
      : ClassCardProduction(std::move(maker), std::move(fw), log), plan_(std::move(plan)) {}
  ~StubCard() override { *plan_.final_err_code = err_code; }

  bool PreparseFW(const std::string&) override {
    buffer.emplace(CN_PAKET_SIZE);
    ota_bin_output = plan_.ota_output;
    if (plan_.preparse) plan_.preparse(*this);
    return true;
  }
  Bytes BuildOTA(const std::optional<std::string>& = std::nullopt) override {
    ++builds;
    if (plan_.build_failure) throw Error(*plan_.build_failure);
    return plan_.image;
  }
  using ClassCardProduction::EXCEPT;
  int EXCEPT(int ret, const std::string& error) override {
    if (ret == -112 && plan_.raise_without_text_at_112) {
      err_code = ret;
      throw Error("");
    }
    return ClassCardProduction::EXCEPT(ret, error);
  }

  int builds = 0;

 private:
  StubPlan plan_;
};

// A factory for WriteCardFW that makes StubCards logging to `log` (the
// test's file logger, so that the card's debug lines can be read).
inline CardFactory stub_factory(Logger& log, StubPlan plan) {
  return [&log, plan](const std::string& maker, const std::string& fw, Logger&) {
    return std::unique_ptr<ClassCardProduction>(std::make_unique<StubCard>(maker, fw, log, plan));
  };
}

}  // namespace vrdl::testcard
