#pragma once
// Data sources and data links: how controls and detail data sets follow a
// data set. A data set tells its data sources of every change; each data
// source passes it to its links, which turn it into the notifications below.
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/Types.h"

namespace kavel::dataset {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
 public:
  explicit TDataSource(TDataSet* dataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  TDataSetState State() const;
  // Puts the data set in edit mode when it can be changed; true when it is
  // in edit or insert state afterwards.
  bool Edit();

  std::function<void(TDataSource&, const TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&)> OnUpdateData;

  // Called by the data set.
  void DataEvent(TDataEvent event, const TField* info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void DataSetDestroyed();

 private:
  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FLastState = TDataSetState::dsInactive;
  std::vector<TDataLink*> FLinks;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  bool Edit();
  void UpdateRecord();

  // Called by the data source.
  void DataEvent(TDataEvent event, const TField* info);
  void SourceDetached() {
    FDataSource = nullptr;
    UpdateState();
  }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(const TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// The link of a control bound to one field.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string name);
  TField* Field() const;
  bool Modified() const { return FModified; }
  void Modified_() { FModified = true; }
  void Reset();  // throws away the control's pending text

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(const TField* field) override;
  void UpdateData() override;
  void LayoutChanged() override;

 private:
  std::string FFieldName;
  bool FModified = false;
};

// The link of a detail data set to its master: it reports every move or
// change of the master record, and when the master closes.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet& detail) : FDetail(detail) {}
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(std::string names) { FFieldNames = std::move(names); }
  std::vector<TField*> Fields() const;  // the master's fields, in order

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(const TField* field) override;
  void DataSetScrolled(int distance) override;
  void DataSetChanged() override;

 private:
  void Notify();
  TDataSet& FDetail;
  std::string FFieldNames;
};

}  // namespace kavel::dataset
