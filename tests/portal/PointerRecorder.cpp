// The test's own Wayland client: one full-screen surface that prints every
// pointer event it receives, one per line, in surface pixels:
//   ready | motion X Y | press | release
// A key press of Q ends it.

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <cstdio>

namespace {

class Recorder final : public QWidget {
 public:
  Recorder() { setMouseTracking(true); }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    Print("ready\n");
  }
  // The pointer's arrival on the surface tells its place as a motion does.
  void enterEvent(QEnterEvent* event) override { PrintMotion(event->position()); }
  void mouseMoveEvent(QMouseEvent* event) override { PrintMotion(event->position()); }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) Print("press\n");
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) Print("release\n");
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Q) close();
  }

 private:
  static void PrintMotion(QPointF position) {
    std::printf("motion %.2f %.2f\n", position.x(), position.y());
    std::fflush(stdout);
  }
  static void Print(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  Recorder recorder;
  recorder.setWindowTitle(QStringLiteral("pointer recorder"));
  recorder.showFullScreen();
  return QApplication::exec();
}
