# What keeps a cold build of the whole tree short on a small machine: precompiled Qt and
# standard headers, lld as the linker, and split debug info in debug builds. None of it
# changes what is compiled or checked; each piece can be turned off to compare.
option(PRINTSERVER_PCH "Precompile the Qt and standard headers every target includes" ON)
option(PRINTSERVER_LLD "Link with lld when it is installed" ON)
option(PRINTSERVER_SPLIT_DWARF "Keep debug info out of the link in debug builds (-gsplit-dwarf)" ON)

# The headers most sources include, by how much of Qt a layer may use: nothing below the
# window sees a Qt Widgets header, so the layers get the set that matches what they link.
set(PRINTSERVER_PCH_Core
  <algorithm> <functional> <memory> <optional> <stdexcept> <string> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
  <QRegularExpression> <QString> <QStringList> <QTimer> <QVariant>)
set(PRINTSERVER_PCH_Gui ${PRINTSERVER_PCH_Core} <QColor> <QFont> <QImage> <QPainter>)
set(PRINTSERVER_PCH_Widgets ${PRINTSERVER_PCH_Gui}
  <QApplication> <QComboBox> <QLabel> <QPushButton> <QWidget>)
set(PRINTSERVER_PCH_Test ${PRINTSERVER_PCH_Widgets} <gtest/gtest.h>)

# Each header set is compiled once, in a target of its own, and the targets of that layer
# reuse it. GCC uses a precompiled header only where every macro defined when it was made is
# defined alike, so each one is made with the fewest libraries its headers need: the macros
# that Qt defines per library it links (QT_NETWORK_LIB…) may then differ between its users.
set(PRINTSERVER_PCH_LINK_Core Qt6::Core)
set(PRINTSERVER_PCH_LINK_Gui Qt6::Gui)
set(PRINTSERVER_PCH_LINK_Widgets Qt6::Widgets)
set(PRINTSERVER_PCH_LINK_Test Qt6::Widgets GTest::gtest)
function(printserver_precompile target kind)
  if(NOT PRINTSERVER_PCH)
    return()
  endif()
  set(host printserver_pch_${kind})
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${CMAKE_SOURCE_DIR}/cmake/PrecompiledHeader.cpp)
    target_link_libraries(${host} PRIVATE ${PRINTSERVER_PCH_LINK_${kind}} printserver_options)
    target_precompile_headers(${host} PRIVATE ${PRINTSERVER_PCH_${kind}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

if(PRINTSERVER_PCH)
  # A precompiled header that cannot be used is otherwise dropped without a word.
  target_compile_options(printserver_options INTERFACE -Winvalid-pch)
endif()

if(PRINTSERVER_LLD)
  find_program(PRINTSERVER_LLD_PROGRAM NAMES ld.lld)
  if(PRINTSERVER_LLD_PROGRAM)
    target_link_options(printserver_options INTERFACE -fuse-ld=lld)
  endif()
endif()

if(PRINTSERVER_SPLIT_DWARF)
  target_compile_options(printserver_options INTERFACE $<$<CONFIG:Debug>:-gsplit-dwarf>)
endif()
