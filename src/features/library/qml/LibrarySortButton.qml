import QtQuick
import Quorlin

// The list order of a library screen: newest first or oldest first, remembered for the screen.
LibraryIconButton {
    property var list: null
    objectName: "librarySortButton"
    icon: list && list.sortMode === "oldest" ? "north" : "south"
    accessibleName: list && list.sortMode === "oldest" ? "Sorted oldest first: sort newest first"
                                                      : "Sorted newest first: sort oldest first"
    onClicked: if (list) list.sortMode = list.sortMode === "oldest" ? "newest" : "oldest"
}
