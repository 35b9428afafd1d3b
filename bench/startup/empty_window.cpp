// The baseline: the smallest Qt Quick program that shows a window, timed to its first frame.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    // A QML file given on the command line replaces the empty window (for finding what start-up costs).
    const QStringList args = app.arguments();
    if (args.size() > 1 && !args.last().startsWith("--"))
        engine.load(QUrl::fromLocalFile(args.last()));
    else
        engine.loadData("import QtQuick\nWindow { width: 1280; height: 800; visible: true; color: \"white\" }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        std::printf("first-frame %lld\n", static_cast<long long>(sinceStart.elapsed()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return app.exec();
}
