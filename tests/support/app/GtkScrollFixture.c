/* A GTK program with one scrolled window filled several times taller than its view, for the
 * scroll-capture tests: the toolkit's own scrolled window as an ordinary program builds it.
 * Arguments: x y content.png kind, the kind "text" (a text view of 300 lines) or "list" (a
 * tree view of 200 rows); no content picture is written (the toolkit draws only what shows). It prints the scrolled window in root pixels and "ready"; each input line
 * answers with the vertical adjustment's value, lower bound and upper bound less the page. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkAdjustment* adjustment;
static GtkWidget* scrolled;

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)data;
  char line[64];
  if ((condition & (G_IO_HUP | G_IO_ERR)) || !fgets(line, sizeof line, stdin)) {
    (void)channel;
    gtk_main_quit();
    return FALSE;
  }
  printf("value %d %d %d\n", (int)gtk_adjustment_get_value(adjustment), (int)gtk_adjustment_get_lower(adjustment),
         (int)(gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment)));
  fflush(stdout);
  return TRUE;
}

static gboolean announce(gpointer data) {
  (void)data;
  GtkAllocation a;
  gtk_widget_get_allocation(scrolled, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(scrolled), &ox, &oy);
  printf("area %d %d %d %d\nready\n", ox + a.x, oy + a.y, a.width, a.height);
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 5) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "gtk scroll fixture");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 400);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  scrolled = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  /* Classic bars that stay shown, not overlay indicators that fade. */
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
  if (!strcmp(argv[4], "text")) {
    GtkWidget* view = gtk_text_view_new();
    GString* text = g_string_new(NULL);
    for (int i = 0; i < 300; ++i) g_string_append_printf(text, "%sLine %d: the quick brown fox jumps over the lazy dog", i ? "\n" : "", i + 1);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text->str, -1);
    g_string_free(text, TRUE);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
  } else {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (int i = 0; i < 200; ++i) {
      char row[64];
      snprintf(row, sizeof row, "Row %d of the list", i + 1);
      gtk_list_store_insert_with_values(store, NULL, -1, 0, row, -1);
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                gtk_tree_view_column_new_with_attributes("Name", gtk_cell_renderer_text_new(), "text", 0, NULL));
    gtk_container_add(GTK_CONTAINER(scrolled), view);
  }
  adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
  g_timeout_add(500, announce, NULL);
  gtk_main();
  return 0;
}
