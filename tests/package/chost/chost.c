/* A host in C built against the installed package (tarvik::c, or the
 * tarvik-c pkg-config file): loads the web knowledge base of the knowledge
 * base in KB_DIR and asks for a service that only it has. Prints "c host:
 * imported version NNNN", the version the index then records for it, and
 * exits 0 on success. */
#include <stdio.h>
#include <string.h>

#include "tarvik/tarvik.h"

int main(int argc, char** argv) {
  char index[1024], local[1024], web[1024];
  tarvik_kb* kb = NULL;
  tarvik_service* svc = NULL;
  tarvik_entries* list = NULL;
  const char* version = "?";
  size_t i;
  int status;
  if (argc != 2 || strlen(argv[1]) > 1000) return 2;
  sprintf(index, "%s/index.ukdl", argv[1]);
  sprintf(local, "%s/local.widl", argv[1]);
  sprintf(web, "%s/web.widl", argv[1]);
  status = tarvik_open(index, local, web, &kb);
  if (status == TARVIK_OK) status = tarvik_load_web(kb, 60000);
  /* 登录 (web, 華夏.example) in UTF-8. */
  if (status == TARVIK_OK)
    status = tarvik_get(kb, "\xe7\x99\xbb\xe5\xbd\x95", "web", "\xe8\x8f\xaf\xe5\xa4\x8f.example", 0, &svc);
  /* The version the index records for it now. */
  if (status == TARVIK_OK) status = tarvik_list(kb, TARVIK_INDEX, &list);
  if (status != TARVIK_OK) {
    printf("c host: %s: %s\n", tarvik_status_text(status), tarvik_last_error(kb));
    tarvik_close(kb);
    return 1;
  }
  for (i = 0; i < list->count; ++i)
    if (strcmp(list->entries[i].name, svc->name) == 0) version = list->entries[i].version;
  printf("c host: imported version %s\n", version);
  tarvik_entries_free(list);
  tarvik_service_free(svc);
  tarvik_close(kb);
  return 0;
}
