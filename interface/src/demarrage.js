// Start-up of the page: every step is started in order without waiting for
// the previous one, so their bridge calls go out in that order; a step that
// throws or rejects never keeps the others from running.
export function demarrer(etapes) {
  return Promise.allSettled(
    etapes.map((etape) => {
      try {
        return Promise.resolve(etape()).catch((erreur) => {
          console.error(`Demarrage « ${etape.name} » en echec :`, erreur);
        });
      } catch (erreur) {
        console.error(`Demarrage « ${etape.name} » en echec :`, erreur);
        return Promise.resolve();
      }
    }),
  );
}
