# What `cmake --install` gives the desktop besides the program: the launcher
# entry and the application icon in the hicolor theme. The entry names the
# installed program by its absolute path, known only at install time (the
# prefix may be given then), so it is written by the install step itself.
set(ZELTO_ENTREE_BUREAU org.malvorenta.zelto.desktop)
install(CODE "
  set(ZELTO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZELTO_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(ZELTO_ENTREE_BUREAU \"${ZELTO_ENTREE_BUREAU}\")
  set(ZELTO_MODELE_ENTREE \"${PROJECT_SOURCE_DIR}/cmake/entree_bureau.in\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/installer_entree_bureau.cmake\")")

set(icones "${PROJECT_SOURCE_DIR}/icons")
foreach(taille IN ITEMS 32x32 128x128)
  install(FILES "${icones}/${taille}.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${taille}/apps"
          RENAME "${ZELTO_ENTREE_BUREAU}.png")
endforeach()
# The 256-pixel drawing serves both the doubled 128 and the plain 256 sizes.
foreach(dossier IN ITEMS 128x128@2 256x256)
  install(FILES "${icones}/128x128@2x.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${dossier}/apps"
          RENAME "${ZELTO_ENTREE_BUREAU}.png")
endforeach()
