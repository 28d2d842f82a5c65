# Run by `cmake --install`: writes the desktop entry with Exec naming the
# installed program. The path is quoted and escaped as desktop entries are
# read (inside the quotes `"`, `` ` ``, `$` and `\` take a
# backslash; then the string value doubles every backslash and `%` is a field
# code, so it is doubled too), which keeps any prefix a single argument.
set(programme "${CMAKE_INSTALL_PREFIX}/${ZELTO_BINDIR}/zelto")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" cite "${programme}")
string(REPLACE "\\" "\\\\" cite "${cite}")
string(REPLACE "%" "%%" cite "${cite}")
set(ZELTO_EXEC "\"${cite}\"")
set(entree "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZELTO_DATADIR}/applications/${ZELTO_ENTREE_BUREAU}")
message(STATUS "Installing: ${entree}")
configure_file("${ZELTO_MODELE_ENTREE}" "${entree}" @ONLY)
