#pragma once
// Qt's font engine, PDF writer and widgets need an application object; tests
// draw off screen. Each test program makes one, of the kind it needs, at
// start-up: `QtTestApp<QGuiApplication>& app = QtTestApp<QGuiApplication>::Make();`

#include <QByteArray>
#include <memory>

namespace kavel::test {

template <class App>
struct QtTestApp {
  int argc = 1;
  char name[8] = "test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<App> app;
  QtTestApp() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<App>(argc, argv);
  }
  // Never destroyed: Qt's objects may outlive the tests' static destructors.
  static QtTestApp& Make() { return *new QtTestApp(); }
};

}  // namespace kavel::test
