#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

namespace quorlin {

// Turns the route table's QML type names into components through the engine's type registry, so screens
// are named by type, never by file path: a screen whose type disappears (a renamed file) fails to build here
// and in the test that builds every route, not silently at a user's click.
class Screens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit Screens(QQmlEngine* engine) : _engine(engine) {}
    static Screens* create(QQmlEngine* engine, QJSEngine*) { return new Screens(engine); }
    // The component for a type of the Quorlin module, built once per engine. Null, with the reason
    // logged as a warning, when the type does not exist or does not compile.
    Q_INVOKABLE QQmlComponent* component(const QString& typeName);

private:
    QQmlEngine* _engine;
    QHash<QString, QPointer<QQmlComponent>> _components;
};

} // namespace quorlin
