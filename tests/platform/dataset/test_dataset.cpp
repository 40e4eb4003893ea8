/*
 * Tests the in-memory data set through its public calls: opening, navigating, editing, posting and
 * deleting records, and the order of the Before/After events each step fires. Two test tables,
 * Agents and Clients, subclass TMemoryDataSet and declare their fields and indexes in their
 * constructors, so each test opens one and fills it with AddRow. Other tests bind data sources and
 * field data links to a data set, apply key ranges and master-detail links through an index,
 * filter, use bookmarks and add a calculated field. Each checks what the data set then exposes
 * through RecordCount, field values, state and the cursor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/MemoryDataSet.h"

namespace kavel::dataset {
namespace {

// Records every event of a data set in order, so a test can compare the
// whole sequence an operation produced.
struct EventLog {
  // Event names in the order the handlers ran; Take hands them back and empties the list, so each
  // check sees only what the last operation added.
  std::vector<std::string> events;
  void Attach(TDataSet& ds) {
    // add builds one handler per event, capturing the name by value so each handler pushes its own
    // label; every handler keeps a pointer to this log.
    auto add = [this](const char* name) { return [this, name](TDataSet&) { events.emplace_back(name); }; };
    ds.BeforeOpen = add("BeforeOpen");
    ds.AfterOpen = add("AfterOpen");
    ds.BeforeClose = add("BeforeClose");
    ds.AfterClose = add("AfterClose");
    ds.BeforeInsert = add("BeforeInsert");
    ds.AfterInsert = add("AfterInsert");
    ds.BeforeEdit = add("BeforeEdit");
    ds.AfterEdit = add("AfterEdit");
    ds.BeforePost = add("BeforePost");
    ds.AfterPost = add("AfterPost");
    ds.BeforeCancel = add("BeforeCancel");
    ds.AfterCancel = add("AfterCancel");
    ds.BeforeDelete = add("BeforeDelete");
    ds.AfterDelete = add("AfterDelete");
    ds.BeforeScroll = add("BeforeScroll");
    ds.AfterScroll = add("AfterScroll");
    ds.OnNewRecord = add("OnNewRecord");
  }
  std::vector<std::string> Take() { return std::exchange(events, {}); }
};

class Agents : public TMemoryDataSet {
 public:
  // The name given to the base constructor prefixes the database error messages that
  // ErrorsCarryTheComponentName checks.
  Agents() : TMemoryDataSet("tAgente") {
    FieldDefs().Add("Key", TFieldType::ftAutoInc);
    FieldDefs().Add("Nombre", TFieldType::ftString, 125);
    FieldDefs().Add("Capital", TFieldType::ftInteger);
    FieldDefs().Add("Interes", TFieldType::ftFloat);
    FieldDefs().Add("FechaInicial", TFieldType::ftDate);
    IndexDefs().Add("ByNombre", "Nombre");
  }
  // Append, assign, Post: one stored record per call, with Key filled in when it is posted, and
  // the cursor left on the new record.
  void AddRow(const std::string& name) {
    Append();
    FieldByName("Nombre").SetAsString(name);
    Post();
  }
};

class Clients : public TMemoryDataSet {
 public:
  // Key is a plain integer, so several rows can share it; it is the column ByKey orders by and the
  // one ranges and the master link match, while Id is the auto-increment column.
  Clients() : TMemoryDataSet("tClientes") {
    FieldDefs().Add("Key", TFieldType::ftInteger);
    FieldDefs().Add("Id", TFieldType::ftAutoInc);
    FieldDefs().Add("Nombre", TFieldType::ftString, 60);
    IndexDefs().Add("ByKey", "Key");
  }
  void AddRow(int key, const std::string& name) {
    Append();
    FieldByName("Key").SetAsInteger(key);
    FieldByName("Nombre").SetAsString(name);
    Post();
  }
};

// Walks from First to Eof collecting each visible name, so it reflects ranges, filters and master
// links; it moves the cursor and leaves the data set at Eof.
std::vector<std::string> Names(TDataSet& ds) {
  std::vector<std::string> out;
  ds.First();
  while (!ds.Eof()) {
    out.push_back(ds.FieldByName("Nombre").AsString());
    ds.Next();
  }
  return out;
}

TEST(DataSet, EventOrderOfEachOperation) {
  Agents ds;
  EventLog log;
  log.Attach(ds);
  // Opening an empty set still fires AfterScroll, so a handler that refreshes on scroll runs once
  // on open.
  ds.Open();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof() && ds.Eof());

  // Insert moves the cursor to a fresh record, so a scroll pair surrounds OnNewRecord and
  // AfterInsert.
  ds.Insert();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
  ds.FieldByName("Nombre").SetAsString("Ana");
  ds.Post();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforePost", "AfterPost"}));
  EXPECT_EQ(ds.FieldByName("Key").AsInteger(), 1);  // given when stored

  ds.Edit();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeEdit", "AfterEdit"}));
  ds.FieldByName("Nombre").SetAsString("Anabel");
  // Cancel throws away the change to Anabel and brings back the stored value.
  ds.Cancel();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeCancel", "AfterCancel"}));
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "Ana");

  // Deleting moves the cursor, hence the scroll pair between BeforeDelete and AfterDelete; with
  // the only record gone the set is empty.
  ds.Delete();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_TRUE(ds.IsEmpty());

  ds.Close();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeClose", "AfterClose"}));
  EXPECT_EQ(ds.State(), TDataSetState::dsInactive);
}

TEST(DataSet, NavigationAndCancelledInsertReturnsToItsRecord) {
  Agents ds;
  ds.Open();
  for (const char* n : {"a", "b", "c"}) ds.AddRow(n);
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.First();
  EXPECT_TRUE(ds.Bof());
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "b");
  // RecNo counts from 1, so the second record is 2.
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Insert();
  // An inserted record has no position yet, so RecNo reports -1 until it is posted or cancelled.
  EXPECT_EQ(ds.RecNo(), -1);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "b");
  // Last raises Eof; a further Next stays on the last record instead of moving past it.
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "c");
  // From record 3 only two steps back exist, so MoveBy(-5) returns the -2 it actually moved and
  // sets Bof.
  EXPECT_EQ(ds.MoveBy(-5), -2);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DataSet, PendingEditIsPostedByNavigation) {
  Agents ds;
  ds.Open();
  ds.AddRow("a");
  ds.AddRow("b");
  ds.First();
  ds.Edit();
  ds.FieldByName("Nombre").SetAsString("z");
  ds.Next();  // leaving a modified record posts it
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  // Names navigates again; the edit is already stored, so the first name reads z.
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"z", "b"}));
}

TEST(DataSet, FieldValuesAndNulls) {
  Agents ds;
  ds.Open();
  ds.Insert();
  TField& cap = ds.FieldByName("Capital");
  TField& rate = ds.FieldByName("Interes");
  TField& date = ds.FieldByName("FechaInicial");
  // Nulls read as 0 and the empty string.
  EXPECT_TRUE(cap.IsNull());
  EXPECT_EQ(cap.AsInteger(), 0);
  EXPECT_EQ(rate.AsFloat(), 0.0);
  EXPECT_EQ(date.AsString(), "");
  // Text is parsed into each field's own type: integer, float and date.
  cap.SetAsString("10000");
  rate.SetAsString("5.5");
  date.SetAsString("25/12/2026");
  ds.FieldByName("Nombre").SetAsString("Peña");
  ds.Post();
  // The TField references taken during the insert read the posted record's values.
  EXPECT_EQ(cap.AsInteger(), 10000);
  EXPECT_EQ(cap.AsString(), "10000");
  EXPECT_EQ(rate.AsString(), "5.5");
  EXPECT_EQ(date.AsString(), "25/12/2026");
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "Peña");
  // The native date form is the day count from 0001-01-01.
  std::int32_t native = 0;
  // The date's stored form must be readable, and it must equal AsDateTime's whole part shifted by
  // DateDelta.
  ASSERT_TRUE(date.GetData(&native));
  EXPECT_EQ(native, static_cast<std::int32_t>(date.AsDateTime()) + DateDelta);

  ds.Edit();
  // Invalid integer text throws with the text quoted in the message; Cancel then leaves edit mode
  // without storing anything.
  try {
    cap.SetAsString("12a");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  ds.Cancel();
}

TEST(DataSet, ErrorsCarryTheComponentName) {
  Agents ds;
  ds.Open();
  ds.AddRow("a");
  try {
    // Assigning a field needs edit or insert mode; after AddRow the set is browsing, so this
    // throws.
    ds.FieldByName("Nombre").SetAsString("x");  // browse state
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tAgente: Dataset not in edit or insert mode");
  }
  try {
    // An unknown field name throws rather than yielding a missing field.
    ds.FieldByName("Nada");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tAgente: Field 'Nada' not found");
  }
}

// Fails the next failuresLeft posts with disk full before the record is stored, then falls through
// to the normal post.
class FlakyAgents : public Agents {
 public:
  int failuresLeft = 0;

 protected:
  void InternalPost() override {
    if (failuresLeft > 0) {
      --failuresLeft;
      throw EDatabaseError("disk full");
    }
    Agents::InternalPost();
  }
};

TEST(DataSet, PostErrorHandlerDecidesBetweenFailRetryAndAbort) {
  FlakyAgents ds;
  ds.Open();
  TDataAction answer = TDataAction::daFail;
  int calls = 0;
  // The handler runs for each failed post and sets the action from answer; calls counts its runs.
  ds.OnPostError = [&](TDataSet&, const std::exception& e, TDataAction& action) {
    EXPECT_STREQ(e.what(), "disk full");
    ++calls;
    action = answer;
  };
  ds.Insert();
  ds.failuresLeft = 1;
  // daFail rethrows and leaves the record in insert mode, so the same Post can be tried again.
  EXPECT_THROW(ds.Post(), EDatabaseError);  // fail: the error surfaces
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  answer = TDataAction::daAbort;
  ds.failuresLeft = 1;
  EXPECT_THROW(ds.Post(), EAbort);  // abort: silent
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  answer = TDataAction::daRetry;
  // Two failures: the handler answers retry twice and the third attempt stores the record.
  ds.failuresLeft = 2;
  ds.Post();  // retried until it went through
  // Four handler calls: one fail, one abort and two retries; the successful attempt calls no
  // handler.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 1);
}

// Counts what a control bound to a field would see.
struct Watch {
  // Bound to the data set given to the constructor; link reaches the field through this source.
  TDataSource source;
  TFieldDataLink link;
  // OnDataChange calls, i.e. how often a bound control would redraw.
  int dataChanges = 0;
  // OnEditingChange calls, counting switches into and out of editing.
  int editingChanges = 0;
  explicit Watch(TDataSet& ds, const char* field) : source(&ds) {
    link.OnDataChange = [this] { ++dataChanges; };
    link.OnEditingChange = [this] { ++editingChanges; };
    link.SetFieldName(field);
    link.SetDataSource(&source);
  }
};

TEST(DataLinks, SeeEveryChangeAndWriteBackPendingText) {
  Agents ds;
  Watch w(ds, "Nombre");
  ds.Open();
  EXPECT_TRUE(w.link.Active());
  int before = w.dataChanges;
  ds.AddRow("a");
  // The check is relative, so it does not depend on how many notifications one append and post
  // send.
  EXPECT_GT(w.dataChanges, before);
  EXPECT_EQ(w.link.Field()->AsString(), "a");

  // A control's pending text goes into the record when the record posts.
  std::string pending = "typed";
  w.link.OnUpdateData = [&] { w.link.Field()->SetAsString(pending); };
  // Edit through the link puts the data set into edit mode and reports success, after which
  // Editing holds.
  ASSERT_TRUE(w.link.Edit());
  EXPECT_TRUE(w.link.Editing());
  // Marking the link modified is what makes Post call OnUpdateData, which writes pending into
  // Nombre.
  w.link.Modified_();
  ds.Post();
  EXPECT_FALSE(w.link.Editing());
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "typed");
  // At least two editing changes: entering edit and leaving it on post.
  EXPECT_GE(w.editingChanges, 2);

  // Disabled controls get one change when enabled again.
  int seen = w.dataChanges;
  ds.DisableControls();
  ds.AddRow("b");
  ds.AddRow("c");
  EXPECT_EQ(w.dataChanges, seen);
  ds.EnableControls();
  // Exactly one catch-up notification covers both suppressed appends.
  EXPECT_EQ(w.dataChanges, seen + 1);
  ds.Close();
  EXPECT_FALSE(w.link.Active());
}

// What a bound edit shows: the field's text as of the last change it was told of.
TEST(DataLinks, ABoundEditFollowsDeletes) {
  Agents ds;
  Watch w(ds, "Nombre");
  std::string shown;
  // shown mimics a bound edit's text: empty when no field is bound or the set is empty.
  w.link.OnDataChange = [&] { shown = w.link.Field() && !ds.IsEmpty() ? w.link.Field()->AsString() : ""; };
  ds.Open();
  for (const char* n : {"a", "b", "c"}) ds.AddRow(n);
  EXPECT_EQ(shown, "c");
  ds.Last();
  // Deleting the last row moves the cursor back onto b.
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "b");
  EXPECT_EQ(shown, "b") << "the deleted row is still shown";
  ds.First();
  ds.Delete();
  EXPECT_EQ(shown, ds.FieldByName("Nombre").AsString());
  // Deleting the final record empties the set, so the handler shows the empty string.
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(shown, "");
}

// AfterPost handlers build on the stored record (a next number, a total):
// by then the record is in the data set, with what storing gave it.
TEST(DataSet, AfterPostSeesTheStoredRecord) {
  Agents ds;
  ds.Open();
  ds.AddRow("a");
  int calls = 0;
  // Installed after the first row so it runs only for b, whose Key 2 comes from the
  // auto-increment.
  ds.AfterPost = [&](TDataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(d.RecordCount(), 2);
    EXPECT_EQ(d.FieldByName("Key").AsInteger(), 2);
    EXPECT_EQ(d.FieldByName("Nombre").AsString(), "b");
  };
  ds.AddRow("b");
  EXPECT_EQ(calls, 1);
}

TEST(Ranges, KeyEditingApplyAndCancel) {
  Clients ds;
  ds.Open();
  // Keys arrive out of order; ByKey sorts them so a range can pick the two rows with key 2.
  ds.AddRow(2, "b1");
  ds.AddRow(1, "a1");
  ds.AddRow(2, "b2");
  ds.SetIndexName("ByKey");
  // SetRangeStart enters dsSetKey, where field assignments fill the range key instead of a record.
  ds.SetRangeStart();
  EXPECT_EQ(ds.State(), TDataSetState::dsSetKey);
  ds.FieldByName("Key").SetAsInteger(2);
  // Fields outside the current index cannot be part of a key.
  EXPECT_THROW(ds.FieldByName("Nombre").SetAsString("x"), EDatabaseError);
  // Both ends at 2 give an inclusive range holding just the rows keyed 2.
  ds.SetRangeEnd();
  ds.FieldByName("Key").SetAsInteger(2);
  ds.ApplyRange();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"b1", "b2"}));

  // The same range again does not move the data set.
  ds.Last();
  ds.SetRangeStart();
  ds.FieldByName("Key").SetAsInteger(2);
  ds.SetRangeEnd();
  ds.FieldByName("Key").SetAsInteger(2);
  // Reapplying an identical range keeps the cursor on b2 instead of going back to the first row.
  ds.ApplyRange();
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "b2");

  // Cancel of a key edit restores the previous key.
  ds.EditRangeStart();
  ds.FieldByName("Key").SetAsInteger(1);
  ds.Cancel();
  // ApplyRange after Cancel uses the restored start 2, so two rows remain, not three.
  ds.ApplyRange();
  EXPECT_EQ(ds.RecordCount(), 2);

  // Another index drops the range.
  ds.SetIndexName("");
  // Clearing the index name lifts the range and all three rows show again.
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(MasterDetail, DetailFollowsItsMasterAndNewRecordsTakeTheKey) {
  Agents agents;
  Clients clients;
  // Source over the master, so clients can follow its current record.
  TDataSource masterSource(&agents);
  agents.Open();
  agents.AddRow("uno");
  agents.AddRow("dos");
  clients.Open();
  clients.AddRow(1, "c1");
  clients.AddRow(2, "c2");
  clients.AddRow(2, "c3");
  clients.SetIndexName("ByKey");
  clients.SetMasterSource(&masterSource);
  // The master's Key is matched against Key, the ByKey field of the detail; agents got
  // auto-increment keys 1 and 2.
  clients.SetMasterFields("Key");
  agents.First();
  // With agents on its first row (Key 1) only the client with key 1 shows.
  EXPECT_EQ(Names(clients), (std::vector<std::string>{"c1"}));
  agents.Next();
  EXPECT_EQ(Names(clients), (std::vector<std::string>{"c2", "c3"}));
  clients.Insert();
  // A new detail record takes the master's current key, 2.
  EXPECT_EQ(clients.FieldByName("Key").AsInteger(), 2);
  clients.FieldByName("Nombre").SetAsString("c4");
  clients.Post();
  EXPECT_EQ(Names(clients), (std::vector<std::string>{"c2", "c3", "c4"}));
  // RecordCount counts the records shown through the link; StoredRecordCount counts all four
  // stored ones.
  EXPECT_EQ(clients.StoredRecordCount(), 4);
  TDataSource self(&clients);
  // A data set cannot be its own master; the link is refused with a database error.
  EXPECT_THROW(clients.SetMasterSource(&self), EDatabaseError);
}

TEST(Filters, OnFilterRecordHidesRecords) {
  Agents ds;
  ds.Open();
  for (const char* n : {"ana", "beto", "alma"}) ds.AddRow(n);
  // Keeps only names starting with a; the handler takes effect only while Filtered is true.
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Nombre").AsString().front() == 'a'; };
  ds.SetFiltered(true);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"ana", "alma"}));
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(Bookmarks, CompareAndGoto) {
  Agents ds;
  ds.Open();
  ds.AddRow("a");
  ds.AddRow("b");
  ds.First();
  TBookmark a = ds.GetBookmark();
  ds.Next();
  TBookmark b = ds.GetBookmark();
  // An empty bookmark sorts after any real one: empty against empty is 0, empty first is 1, empty
  // second is -1.
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, a), 1);
  EXPECT_EQ(ds.CompareBookmarks(a, {}), -1);
  // Bookmarks order as their records do: a, taken on the first row, comes before b.
  EXPECT_LT(ds.CompareBookmarks(a, b), 0);
  ds.GotoBookmark(a);
  EXPECT_EQ(ds.FieldByName("Nombre").AsString(), "a");
  EXPECT_TRUE(ds.BookmarkValid(b));
  ds.GotoBookmark(b);
  ds.Delete();
  // A bookmark to a deleted record stops being valid.
  EXPECT_FALSE(ds.BookmarkValid(b));
}

// A calculated field holds what OnCalcFields gives it for each record read
// and follows the record while it is edited; it cannot be assigned outside
// the calculation.
TEST(CalculatedFields, FollowEveryRecordAndEdit) {
  Agents ds;
  // Fields made from FieldDefs before Open become persistent fields, which lets a calculated field
  // sit beside them.
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.Fields().Add(std::make_unique<TField>(ds, ds.FieldDefs()[i]));
  TFieldDef def;
  def.Name = "Total";
  def.DataType = TFieldType::ftInteger;
  // Total has no stored column; fkCalculated makes OnCalcFields its only source.
  ds.Fields().Add(std::make_unique<TField>(ds, def, TFieldKind::fkCalculated));
  int calls = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calls;
    // Each record gets Capital times 12: 100 gives 1200, 250 gives 3000, and 10 gives 120 while
    // editing.
    d.FieldByName("Total").SetAsInteger(d.FieldByName("Capital").AsInteger() * 12);
  };
  ds.Open();
  EXPECT_EQ(ds.CalcFieldsSize(), 5);
  for (int capital : {100, 250}) {
    ds.Append();
    ds.FieldByName("Capital").SetAsInteger(capital);
    ds.Post();
  }
  ds.First();
  EXPECT_EQ(ds.FieldByName("Total").AsInteger(), 1200);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Total").AsInteger(), 3000);
  ds.Edit();
  ds.FieldByName("Capital").SetAsInteger(10);
  // Assigning Capital during the edit recalculates Total at once.
  EXPECT_EQ(ds.FieldByName("Total").AsInteger(), 120);
  ds.Cancel();
  // Cancel brings Capital back to 250, and Total follows back to 3000.
  EXPECT_EQ(ds.FieldByName("Total").AsInteger(), 3000);
  EXPECT_GT(calls, 4);
  // Outside OnCalcFields the calculated field cannot be assigned, so this throws.
  EXPECT_THROW(ds.FieldByName("Total").SetAsInteger(1), EDatabaseError);
  ds.Close();
  ds.Open();  // persistent fields survive a close
  // Reopening lands on the first record, capital 100, so Total is calculated again as 1200.
  EXPECT_EQ(ds.FieldByName("Total").AsInteger(), 1200);
}

}  // namespace
}  // namespace kavel::dataset
