// The core's shared headers plus what the test programs add on top.
#pragma once

#include "core_pch.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
