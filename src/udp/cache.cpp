#include "udp/cache.h"

#include <netinet/in.h>

bool CPeerInfo::operator==(const CPeerInfo& o) const {
  if (m_iIPversion != o.m_iIPversion) return false;
  if (m_iIPversion == AF_INET) return m_piIP[0] == o.m_piIP[0];
  for (int i = 0; i < 4; ++i)
    if (m_piIP[i] != o.m_piIP[i]) return false;
  return true;
}

uint32_t CPeerInfo::getKey() const {
  if (m_iIPversion == AF_INET) return m_piIP[0];
  return m_piIP[0] + m_piIP[1] + m_piIP[2] + m_piIP[3];
}

CPeerInfoCache::CPeerInfoCache(int size, int hashSize)
    : m_vHashPtr(size_t(hashSize > 0 ? hashSize : 1)), m_iMaxSize(size) {}

int CPeerInfoCache::lookup(CPeerInfo* info) {
  std::lock_guard<std::mutex> g(m_Lock);
  auto& bucket = m_vHashPtr[info->getKey() % m_vHashPtr.size()];
  for (auto it : bucket)
    if (*it == *info) {
      *info = *it;
      return 0;
    }
  return -1;
}

int CPeerInfoCache::update(const CPeerInfo* info) {
  std::lock_guard<std::mutex> g(m_Lock);
  auto& bucket = m_vHashPtr[info->getKey() % m_vHashPtr.size()];
  for (auto b = bucket.begin(); b != bucket.end(); ++b) {
    if (!(**b == *info)) continue;
    **b = *info;
    m_StorageList.splice(m_StorageList.begin(), m_StorageList, *b);
    bucket.splice(bucket.begin(), bucket, b);
    return 0;
  }
  m_StorageList.push_front(*info);
  bucket.push_front(m_StorageList.begin());
  if (++m_iCurrSize >= m_iMaxSize) {
    auto last = std::prev(m_StorageList.end());
    auto& lb = m_vHashPtr[last->getKey() % m_vHashPtr.size()];
    lb.remove(last);
    m_StorageList.erase(last);
    --m_iCurrSize;
  }
  return 0;
}

int CPeerInfoCache::getCurrSize() {
  std::lock_guard<std::mutex> g(m_Lock);
  return m_iCurrSize;
}
