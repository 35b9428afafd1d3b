/*
 * Builds the QML component for a screen type once per engine and caches it. A name that fails the
 * pattern never reaches the engine. A name that passes is compiled from a one-line document
 * importing the module, so an unknown or broken type fails here with a warning.
 */
#include "features/shared/screen_components.h"

#include <QRegularExpression>

namespace quorlin {

QQmlComponent* Screens::component(const QString& typeName) {
    if (auto known = _components.value(typeName)) return known;
    QQmlEngine* engine = _engine;
    // Restricting names to identifiers keeps arbitrary text out of the generated QML source.
    static const QRegularExpression typeNamePattern(QStringLiteral("^[A-Z][A-Za-z0-9_]*$"));
    if (!engine || !typeNamePattern.match(typeName).hasMatch()) {
        qWarning("Screens: no screen type \"%s\"", qUtf8Printable(typeName));
        return nullptr;
    }
    auto* component = new QQmlComponent(engine, this);
    component->setData(QStringLiteral("import Quorlin\n%1 {}\n").arg(typeName).toUtf8(),
                       QUrl(QStringLiteral("qrc:/Quorlin/screens/%1Route.qml").arg(typeName)));
    if (component->isError()) {
        qWarning("Screens: cannot build \"%s\": %s", qUtf8Printable(typeName),
                 qUtf8Printable(component->errorString()));
        delete component;
        return nullptr;
    }
    // Keeps the JavaScript garbage collector from deleting a component handed to QML; this object
    // is its parent.
    QQmlEngine::setObjectOwnership(component, QQmlEngine::CppOwnership);
    _components.insert(typeName, component);
    return component;
}

} // namespace quorlin
