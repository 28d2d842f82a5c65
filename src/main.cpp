/*
 * Hands the process arguments to programme_principal and exits with its status.
 */
#include "ligne_commande/programme.hpp"

int main(int argc, char** argv) { return zelto::programme_principal(argc, argv); }
