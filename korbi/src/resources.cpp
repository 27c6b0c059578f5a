// The table of resource ids handed to the pages, and the service through
// which a page releases one.
#include <limits>

#include "korbi/args.hpp"
#include "korbi/shell.hpp"

namespace korbi {

ResourceTable::Rid ResourceTable::add(std::shared_ptr<Resource> resource) {
  if (!resource) throw std::invalid_argument("no resource to add");
  std::lock_guard lk(mu_);
  if (next_ == 0) throw std::runtime_error("no resource ids left");
  Rid rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(Rid rid) const {
  std::lock_guard lk(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(Rid rid) {
  std::shared_ptr<Resource> taken;
  {
    std::lock_guard lk(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    taken = std::move(it->second);
    items_.erase(it);
  }
  // Outside the lock: closing may take the owning service's lock, and that
  // service may be adding a resource right now.
  taken->close();
  return true;
}

void ResourceTable::close_all() {
  std::map<Rid, std::shared_ptr<Resource>> taken;
  {
    std::lock_guard lk(mu_);
    taken.swap(items_);
  }
  for (auto& [rid, r] : taken) r->close();
}

size_t ResourceTable::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

ResourceTable::Rid rid_arg(const Args& args, const char* key) {
  auto rid = args.u32(key);
  if (rid == 0) args.fail(key, "invalid value: integer `0`, expected a resource id");
  return rid;
}

std::string shell_version() { return KORBI_VERSION; }

namespace {

class ResourcesService : public Plugin {
 public:
  explicit ResourcesService(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
  std::string name() const override { return "resources"; }
  std::vector<std::string> command_names() const override { return {"close"}; }
  void invoke(const std::string& cmd, Invoke call) override {
    if (cmd != "close") {
      Plugin::invoke(cmd, std::move(call));
      return;
    }
    settle(call.reply, cmd, [&]() -> Json {
      auto rid = rid_arg(Args(call.args, cmd));
      if (!table_->close(rid)) throw Failure(ErrorKind::NotFound, "unknown resource id " + std::to_string(rid));
      return nullptr;
    });
  }
  // At exit every file still open is closed.
  void drop() override { table_->close_all(); }

 private:
  std::shared_ptr<ResourceTable> table_;
};

}  // namespace

std::shared_ptr<Plugin> make_resources_service(std::shared_ptr<ResourceTable> resources) {
  if (!resources) resources = std::make_shared<ResourceTable>();
  return std::make_shared<ResourcesService>(std::move(resources));
}

}  // namespace korbi
